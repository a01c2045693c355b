#pragma once
#include <QByteArray>
#include <QtGlobal>

#include <string>

namespace sim {

enum class Protocolo { SIA, NTCOM, Mezcla, DC09 };

struct ConfigComunicadores {
    std::string host = "127.0.0.1";
    int puerto = 7070;
    int cuenta = 1;                // connections
    Protocolo protocolo = Protocolo::SIA;
    double duracion = 10;          // seconds of measurement once all are connected (storm: overall limit)
    double pollCada = 30;          // seconds between polls of one connection; 0 = only the first
    bool pollsSeguidos = false;    // next poll as soon as the last frame is answered
    double eventosSeg = 0;         // events per second over all connections
    bool eventosSeguidos = false;  // next event as soon as the last frame is answered
    quint32 cuentaPrimera = 1, cuentaUltima = 9999;
    quint64 macPrimera = 0x001A2B000000, macUltima = 0xFFFFFFFFFFFF;
    bool tormenta = false;
    double espera = 10;            // seconds an answer may take
    int rampa = 256;               // connects in progress at once
    bool cualquierRespuesta = false;
    QByteArray clave;              // DC09: AES key of encrypted frames, or empty for plain ones
    int pidVigilado = 0;
    bool detallado = false;
};

// Runs the communicators and prints the report; the exit code.
int EjecutaComunicadores(const ConfigComunicadores& config);

}  // namespace sim
