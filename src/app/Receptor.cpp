#include "app/Receptor.h"
