#pragma once
#include <QByteArray>
#include <QString>

#include "net/Conexion.h"

class ServidorComunicadores;

// One communicator connection: its receive buffer, what its frames revealed and its close state.
class TClientConnection : public Conexion {
public:
    explicit TClientConnection(ServidorComunicadores& servidor);
    ~TClientConnection() override;

    QByteArray RxBuffer;
    // Monotonic milliseconds: a step of the wall clock never closes a connection nor delays a close.
    quint64 UltimaActividad = 0;
    quint64 MomentoConexion = 0;
    quint64 MomentoCierre = 0;
    quint64 OrdenConexion = 0; // acceptance order: which of two connections is the newer
    bool CierrePorInactividad = false;
    bool CierreSolicitado = false;
    bool AbortHecho = false;
    bool ProtocoloValidado = false;
    bool Cerrando = false;
    QString Protocolo;
    QString Cuenta;
    QString MacAddress;
    QString Serie;
    QString IpCliente;
    QString PuertoCliente;
    qint32 IdSocket = 0;
    QString MotivoCierre;
    QString IdentidadRevisada;

    QString Identificacion() const;
    QString DatosSocket() const;
    void SolicitaCierre(const QString& Motivo);

    void ConnectionDataAvailable(QByteArrayView datos);
    void ProcesaBuffer();
    void FueraDeProtocolo(const QByteArray& Msg, const QString& Motivo);
    void ProcesaComandoTexto(const QByteArray& Msg);
    void ProcesaMensajeSIA(const QByteArray& Msg);
    void ProcesaMensajeNTCOM(const QByteArray& Msg);

protected:
    void AlRecibir(QByteArrayView datos) override { ConnectionDataAvailable(datos); }

private:
    void VaciaBuffer();
    ServidorComunicadores& srv;
    bool bufferVaciado = false; // a handler dropped the buffer while it was being cut
};
