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
    double UltimaActividad = 0; // day numbers from 1899-12-30
    double MomentoConexion = 0;
    double MomentoCierre = 0;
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
