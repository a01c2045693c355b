#pragma once
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QTimer>
#include <functional>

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
    ~RegistroComunicadores();
    RegistroComunicadores(const RegistroComunicadores&) = delete;
    RegistroComunicadores& operator=(const RegistroComunicadores&) = delete;

    static QString ClaveCom(const QString& Proto, const QString& Serie_PE, const QString& Cuenta_PE);

    void RegistraCliente(const QString& Proto, const QString& Serie_PE, const QString& Cuenta_PE, const QString& IP,
                         int Puerto, qint32 SoketID);
    // Asked before a communicator gets its first row (`clave` its key, `IP` where it reports
    // from); false leaves it out of the registry until a later report.
    std::function<bool(const QString& clave, const QString& IP)> PermiteAlta;
    void DesactivaCliente(qint32 SoketID, const QString& IP, int Puerto);
    // Writes pending reports: at most MaxReg, each last written EdadMinSeg or more ago (0: no limit).
    void VuelcaPruebasVida(int MaxReg, int EdadMinSeg);

    // Supervision starts judging TiempoDesconexion minutes after this call.
    void IniciaSupervision();
    // Starts a supervision run, unless one is still at work. A run reads its candidates through the
    // UltimaCom index and works through them in slices of a few milliseconds each, giving the loop
    // back in between.
    void TimSupervisionTimer();
    bool SupervisionEnCurso() const { return corrida.activa; }
    // Abandons a run that is still at work (at close).
    void DetieneSupervision();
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

    // Rows a slice of the supervision run reads at most, and the time after which it stops.
    static constexpr int TAMANO_TRAMO = 500;
    static constexpr qint64 TRAMO_NS = 4000000;
    // Events of one run shown line by line; the rest are counted.
    static constexpr int DETALLE_SUPERVISION = 20;

private:
    static constexpr double MS_POR_DIA = 86400000.0;
    // Remembers the latest wall time seen (local day number) against the monotonic clock.
    void AnotaPared(double dias, quint64 tick);
    void SigueSupervision();
    void TerminaSupervision();

    struct Corrida {
        bool activa = false;
        quint64 limiteMs = 0;
        double limiteDias = 0;
        double ultimaU = -1e300; // where the next slice starts: (UltimaCom, rowid) of the last row read
        qint64 ultimoId = 0;
        int candidatos = 0, omitidos = 0, guardados = 0, pendientes = 0, fallidos = 0;
        int detalles = 0, sinDetalle = 0;
    };
    Corrida corrida;
    QTimer tramo; // the next slice, once the loop has run
    double AnclaPared = -1e300; // max(wall day number - tick in days) seen

    // A batch of registry writes was rolled back: says whose, and has each of them write through again.
    void LotePerdido(const QString& error);

    QSet<QString> escritosEnLote; // communicators written in batch number loteEscrito
    quint64 loteEscrito = 0;
    BaseDatos& bd;
    ColaEventos& cola;
    const Configuracion& cfg;
    RegistroLog& log;
    Reloj& reloj;
};
