#pragma once
#include <string>

namespace sim {

struct ConfigAutomatizacion {
    std::string host = "127.0.0.1";
    int puerto = 1025;
    long nakCada = 0;      // NAK every k-th frame; 0 = always ACK
    bool callado = false;  // never answer
    double duracion = 0;   // 0 = until interrupted or another stop condition
    long long esperados = 0;  // stop after this many distinct events
    double inactividad = 0;   // stop after this long without an event frame
    bool detallado = false;
};

// Plays the monitoring software on the Sur-Gard port and prints the report; the exit code.
int EjecutaAutomatizacion(const ConfigAutomatizacion& config);

}  // namespace sim
