#pragma once
#include <QString>

class ColaEventos;
class Configuracion;
class RegistroLog;
class SalidaSurgard;

// The box a refused Sur-Gard setting sends the operator to.
enum class CampoSurgard { Ninguno, Receptora, Linea, Puerto, Heartbeat };

// The panel's boxes checked in order; the first failing check gives its message and box.
struct RevisionSurgard {
    CampoSurgard campo = CampoSurgard::Ninguno;
    QString mensaje;
    QString Receptora, Linea, Puerto; // as they will be stored
    int Heartbeat = 0;
    bool valida() const { return campo == CampoSurgard::Ninguno; }
};

// `puertoComunicadores` is the port the communicator listener is bound to, -1 when it does not listen:
// the monitoring link must never be moved onto it, whatever the communicator port box says.
RevisionSurgard RevisaConfigSurgard(const QString& receptora, const QString& linea, const QString& puerto,
                                    const QString& cajaPuertoComunicadores, int puertoComunicadores,
                                    const QString& heartbeat);

// Puts checked settings in force at once, writes them to the settings file, and moves the
// listener when the port changed.
void AplicaConfigSurgard(const RevisionSurgard& r, Configuracion& cfg, SalidaSurgard& surgard, RegistroLog& log);

// Queues the operator's test event; its id, 0 when it was not stored. On a full queue it stores
// nothing: a test never makes room by dropping a waiting alarm.
qint64 EventoPruebaSurgard(ColaEventos& cola, const Configuracion& cfg, RegistroLog& log);
