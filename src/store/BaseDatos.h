#pragma once
#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <unordered_map>
#include <stdexcept>

class QSqlError;
class RegistroLog;
class Reloj;

// A failed statement; what() is SQLite's own message.
struct ErrorBD : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The one SQLite connection of the receiver (Kestavo.db), its schema and its start-up migrations.
class BaseDatos {
public:
    BaseDatos(RegistroLog& log, Reloj& reloj);
    ~BaseDatos();
    BaseDatos(const BaseDatos&) = delete;
    BaseDatos& operator=(const BaseDatos&) = delete;

    // Opens, creates and migrates <carpeta>/Kestavo.db; sets BDClientesOK only when every step worked.
    // A failure is logged once per distinct error, however often the opening is tried again.
    void InicializaBDClientes(const QString& carpeta);
    void Cierra();

    bool BDClientesOK = false;
    QString ErrorApertura; // message of the last failed opening; empty after one that worked

    QSqlDatabase& Conexion() { return db; }
    // Goes up each time the connection is reopened, so holders of prepared statements know to redo them.
    quint64 Generacion() const { return generacion; }

    // Parameters are bound by name; keys may be written with or without the leading ':'.
    // Both throw ErrorBD on failure.
    int Ejecuta(const QString& sql, const QVariantMap& params = {});
    QVariant Escalar(const QString& sql, const QVariantMap& params = {});

    // A statement prepared once per opening of the connection and kept for reuse. Throws ErrorBD.
    QSqlQuery& Preparada(const QString& sql);
    // Text of the connection's last error, for a failed begin or commit.
    QString UltimoError() const;
    // Runs a prepared write that needs no fsync of its own (a delivery mark, an attempt count): it
    // reaches the disk with the next durable commit, and losing it in a power cut repeats a
    // delivery, never loses an event. Every other commit stays synchronous=FULL. Throws ErrorBD.
    void EjecutaSinEspera(QSqlQuery& q);

    // Begins a transaction (committing a waiting batch first).
    bool Transaccion();
    bool Confirma();
    bool Deshace();
    bool EnTransaccion() const { return enTransaccion; }

    // Received events and registry writes share one transaction per turn of the event loop instead
    // of one commit each: the batch is committed at the end of the turn, or before any write that
    // must stand on its own. False when a needed BEGIN failed.
    bool AbreLote();
    // Goes up with every batch opened, so writers can tell which batch their writes rode in.
    quint64 NumeroLote() const { return numeroLote; }
    // Commits a waiting batch unless one of its writers is at work (UsoLote > 0); a failed commit is
    // rolled back and logged.
    void ConfirmaLote();
    int UsoLote = 0;
    // Told, with the error, when a batch could not be committed and was rolled back; when empty,
    // a generic line is logged.
    std::function<void(const QString& error)> AlPerderLote;
    // Number of the batch open now, 0 when none is.
    quint64 LoteAbierto() const { return loteAbierto ? numeroLote : 0; }
    // Batch `n` has committed (false while it is still open, or when its commit failed).
    bool LoteConfirmado(quint64 n) const;

private:
    RegistroLog& log;
    Reloj& reloj;
    QString nombre;
    QSqlDatabase db;
    quint64 generacion = 0;
    bool enTransaccion = false;
    bool loteAbierto = false;
    quint64 numeroLote = 0;
    QList<quint64> lotesFallidos; // the latest ones only: batches are judged within their turn
    QTimer temporizadorLote;
    struct HashTexto {
        size_t operator()(const QString& s) const { return qHash(s); }
    };
    std::unordered_map<QString, std::unique_ptr<QSqlQuery>, HashTexto> preparadas;
};

// A null QString is bound as NULL, and NULL='' is not true: texts are bound as texts, empty ones included.
inline QString NoNulo(const QString& s) {
    return s.isNull() ? QStringLiteral("") : s;
}

// Text of a driver error for log lines: SQLite's message when there is one.
QString TextoErrorBD(const QSqlError& e);
// Runs a prepared statement; throws ErrorBD with the driver's text on failure.
void EjecutaPreparada(QSqlQuery& q);
