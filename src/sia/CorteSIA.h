#pragma once
#include "tramas/Cortador.h"

// SIA frames, either grammar: from the LF up to the CR, which is consumed but left out.
std::optional<Corte> CortaSIA(QByteArrayView buffer);
