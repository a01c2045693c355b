#pragma once
#include <QByteArray>
#include <QString>

#include "base/CubetaFichas.h"
#include "net/Conexion.h"
#include "tramas/Veredicto.h"

class ServidorComunicadores;

// One communicator connection: its receive buffer, what its frames revealed and its close state.
class TClientConnection : public Conexion {
public:
    explicit TClientConnection(ServidorComunicadores& servidor);
    ~TClientConnection() override;

    QString Identificacion() const;
    QString DatosSocket() const;
    void SolicitaCierre(const QString& Motivo);

    void ConnectionDataAvailable(QByteArrayView datos);
    void ProcesaBuffer();
    void FueraDeProtocolo(const QByteArray& Msg, const QString& Motivo);
    void ProcesaComandoTexto(const QByteArray& Msg);
    // An accepted frame proved the connection: its protocol, and what the frame told about it.
    void Valida(const QString& Proto, const Identidad& identidad);
    // Closes the current window of out-of-protocol lines once it is a second old (at once when
    // forced), logging how many were held back.
    void RevisaFuera(bool forzar = false);

protected:
    void AlRecibir(QByteArrayView datos) override { ConnectionDataAvailable(datos); }

private:
    // The listener's services work on the fields; tests reach them through CampoConexion.
    friend class ServidorComunicadores;
    friend class Identidades;
    friend class ComandosComunicador;
    friend struct CampoConexion;

    QByteArray RxBuffer;
    static constexpr qsizetype MAX_RETENIDO = 2048; // receive buffer kept between reads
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
    // Answers still waiting for the end of this turn of the loop.
    int RespuestasPendientes = 0;
    int FueraOcultas = 0;

    // Before the connection starts to close: answers of this turn go out first.
    void EnviaPendientes();
    void VaciaBuffer();
    void ErrorProcesando(const QString& error);
    ServidorComunicadores& srv;
    // Out-of-protocol lines of a validated connection: at most LOG_RAFAGA_MAX per window of at
    // least one second, then one summary, so one peer sending junk cannot flood the log.
    quint64 FueraIni = 0;
    int FueraCuenta = 0;
    bool bufferVaciado = false; // a handler dropped the buffer while it was being cut
    // "IP" and "HOSTNAME" answered at most this many times in a row, then one more per interval.
    static constexpr int CONSULTAS_HOST = 3;
    static constexpr quint64 CONSULTA_HOST_MS = 30000;
    CubetaFichas ConsultasHost;
};
