#pragma once
#include <QString>
#include <QtGlobal>

// What the communicators' listener and its connections need from the rest of the receiver.
class EnlaceComunicadores {
public:
    virtual ~EnlaceComunicadores() = default;
    // A valid frame: the communicator is known, refreshed or restored.
    virtual void RegistraCliente(const QString& Proto, const QString& Serie_PE, const QString& Cuenta_PE,
                                 const QString& IP, int Puerto, qint32 SoketID) = 0;
    // A connection ended; its registry row goes inactive unless another connection has taken it over.
    virtual void DesactivaCliente(qint32 SoketID, const QString& IP, int Puerto) = 0;
    // After a receive event: the periodic work that heavy traffic keeps from its timers.
    virtual void MantenimientoPorCarga() {}
};
