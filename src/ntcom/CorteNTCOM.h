#pragma once
#include "tramas/Cortador.h"

// NTCOM frames: "ide=" up to the four checksum characters after "|!".
std::optional<Corte> CortaNTCOM(QByteArrayView buffer);
