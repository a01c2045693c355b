#pragma once
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

class BaseDatos;
class ColaEventos;
class Configuracion;
class RegistroLog;
class Reloj;

// One communicator as the receiver remembers it between writes of its row.
struct TRegCom {
    QString Proto, Serie, Cuenta, IP;
    qint32 Puerto = 0;
    qint32 SocketID = 0;
    double UltimaCom = 0;        // local day number of its last valid message: what its row will hold
    quint64 TickCom = 0;         // the same moment on the monotonic clock, for supervision
    quint64 UltimaEscritura = 0; // monotonic ms of the last write of its row
    bool Pendiente = false;      // UltimaCom is newer than its row
    bool Reescribir = false;     // its last write failed: the next report writes through
};

// A candidate of the supervision run.
struct TPendiente {
    QString Proto, Serie, Cuenta, IP;
};

// A connection that ended, with what tells it apart from a later one that got the same socket number.
struct Desconexion {
    qint32 SocketID;
    QString IP;
    int Puerto;
    bool operator==(const Desconexion&) const = default;
};
inline size_t qHash(const Desconexion& d, size_t semilla = 0) {
    return qHashMulti(semilla, d.SocketID, d.IP, d.Puerto);
}

// The registry of communicators (table Cuentas and its write-behind map) and their supervision:
// silence raises one code-700 event, the return its restore.
class RegistroComunicadores {
public:
    RegistroComunicadores(BaseDatos& bd, ColaEventos& cola, const Configuracion& cfg, RegistroLog& log, Reloj& reloj);

    static QString ClaveCom(const QString& Proto, const QString& Serie_PE, const QString& Cuenta_PE);

    void RegistraCliente(const QString& Proto, const QString& Serie_PE, const QString& Cuenta_PE, const QString& IP,
                         int Puerto, qint32 SoketID);
    void DesactivaCliente(qint32 SoketID, const QString& IP, int Puerto);
    // Writes pending reports: at most MaxReg, each last written EdadMinSeg or more ago (0: no limit).
    void VuelcaPruebasVida(int MaxReg, int EdadMinSeg);

    // Supervision starts judging TiempoDesconexion minutes after this call.
    void IniciaSupervision();
    void TimSupervisionTimer();
    bool EnviaEventoComunicador(const QString& Tipo, const QString& Proto, const QString& Cuenta_PE,
                                const QString& Serie_PE, const QString& IP);
    // Throws ErrorBD.
    void MarcaDesconectado(const QString& Proto, const QString& Serie_PE, const QString& Cuenta_PE, int Valor);
    void VuelcaDesconexiones();

    // Rows of Cuentas and how many of them have a code-700 event outstanding. Throws ErrorBD.
    struct Recuento {
        int filas = 0, con700 = 0;
    };
    Recuento CuentaRegistros();
    // Deletes every row and forgets every communicator, so that each one's next report writes its
    // row again. Throws ErrorBD.
    void BorraRegistros();

    QHash<QString, TRegCom> MapaComunicadores;
    QSet<Desconexion> DesconexionesPend;
    bool GridPendiente = false; // Cuentas changed: the communicators' grid reloads
    int UltimoPendientes = 0;
    quint64 TickSupervision = 0;
    quint64 MomentoArranque = 0; // monotonic ms

private:
    BaseDatos& bd;
    ColaEventos& cola;
    const Configuracion& cfg;
    RegistroLog& log;
    Reloj& reloj;
};
