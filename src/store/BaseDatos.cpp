#include "store/BaseDatos.h"

#include "base/RegistroLog.h"
#include "base/Reloj.h"

#include <QDir>
#include <QSqlError>
#include <QSqlQuery>

namespace {
// Process-wide counter that gives each BaseDatos its own connection name: the first is
// kestavo-bd-1, the second kestavo-bd-2.
quint64 siguienteConexion = 0;

// Binds every map entry by name and adds the ':' when it is missing, so keys T and :T both bind
// :T.
void Enlaza(QSqlQuery& q, const QVariantMap& params) {
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        q.bindValue(it.key().startsWith(QLatin1Char(':')) ? it.key() : QLatin1Char(':') + it.key(), it.value());
}
}

QString TextoErrorBD(const QSqlError& e) {
    // databaseText is SQLite's own message; driverText is used only when it is empty.
    return e.databaseText().isEmpty() ? e.driverText() : e.databaseText();
}

void EjecutaPreparada(QSqlQuery& q) {
    if (!q.exec())
        throw ErrorBD(TextoErrorBD(q.lastError()).toStdString());
}

BaseDatos::BaseDatos(RegistroLog& l, Reloj& r)
    : log(l), reloj(r), nombre(QStringLiteral("kestavo-bd-%1").arg(++siguienteConexion)) {
    db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), nombre);
    // A single-shot timer with interval 0 fires once the event loop next runs, which ends a batch
    // at the end of the turn that opened it.
    temporizadorLote.setSingleShot(true);
    temporizadorLote.setInterval(0);
    QObject::connect(&temporizadorLote, &QTimer::timeout, [this] { ConfirmaLote(); });
}

BaseDatos::~BaseDatos() {
    // Cierra commits any waiting batch. The handle is reset before removeDatabase because Qt warns
    // when a connection is removed while a QSqlDatabase still refers to it.
    Cierra();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(nombre);
}

void BaseDatos::Cierra() {
    // UsoLote is forced to 0 so ConfirmaLote commits the waiting batch instead of skipping it.
    // Cached statements belong to this opening and are dropped before the close.
    UsoLote = 0;
    ConfirmaLote();
    BDClientesOK = false;
    enTransaccion = false;
    preparadas.clear();
    db.close();
}

QSqlQuery& BaseDatos::Preparada(const QString& sql) {
    // operator[] inserts an empty entry for new text. It is filled only after prepare succeeds, so
    // a failed prepare leaves it empty and the next call tries again.
    auto& q = preparadas[sql];
    if (!q) {
        auto nueva = std::make_unique<QSqlQuery>(db);
        nueva->setForwardOnly(true);
        if (!nueva->prepare(sql))
            throw ErrorBD(TextoErrorBD(nueva->lastError()).toStdString());
        q = std::move(nueva);
    }
    return *q;
}

QString BaseDatos::UltimoError() const {
    return TextoErrorBD(db.lastError());
}

void BaseDatos::EjecutaSinEspera(QSqlQuery& q) {
    // Inside a transaction the write simply joins it; its commit decides.
    if (enTransaccion) {
        EjecutaPreparada(q);
        return;
    }
    // Outside a transaction the write commits on its own. synchronous is lowered to NORMAL for it
    // and set back to FULL on both paths, and the catch rethrows the original error.
    EjecutaPreparada(Preparada(QStringLiteral("PRAGMA synchronous=NORMAL")));
    try {
        EjecutaPreparada(q);
    } catch (...) {
        EjecutaPreparada(Preparada(QStringLiteral("PRAGMA synchronous=FULL")));
        throw;
    }
    EjecutaPreparada(Preparada(QStringLiteral("PRAGMA synchronous=FULL")));
}

int BaseDatos::Ejecuta(const QString& sql, const QVariantMap& params) {
    // Prepared anew on every call, not cached; the result is the statement's affected-row count.
    QSqlQuery q(db);
    if (!q.prepare(sql))
        throw ErrorBD(TextoErrorBD(q.lastError()).toStdString());
    Enlaza(q, params);
    EjecutaPreparada(q);
    return q.numRowsAffected();
}

QVariant BaseDatos::Escalar(const QString& sql, const QVariantMap& params) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        throw ErrorBD(TextoErrorBD(q.lastError()).toStdString());
    Enlaza(q, params);
    EjecutaPreparada(q);
    // Returns the first column of the first row, or a null QVariant when there is no row.
    return q.next() ? q.value(0) : QVariant();
}

bool BaseDatos::AbreLote() {
    // Any open transaction, batch or explicit, is joined without a new batch number.
    if (enTransaccion)
        return true; // joins whatever is open
    if (!db.transaction())
        return false;
    // Each new batch takes the next number, and starting the timer schedules its commit.
    enTransaccion = loteAbierto = true;
    ++numeroLote;
    temporizadorLote.start();
    return true;
}

bool BaseDatos::LoteConfirmado(quint64 n) const {
    // With numeroLote 5 and a batch open, 5 is false because it is still open, 6 and 0 are false,
    // and 4 is true unless it failed. Only the 64 latest failures are kept, so an older failed
    // number reads as committed.
    if (n == 0 || n > numeroLote || (n == numeroLote && loteAbierto))
        return false;
    return !lotesFallidos.contains(n);
}

void BaseDatos::ConfirmaLote() {
    // When a writer holds UsoLote the batch stays open, and since the timer is not restarted here
    // it waits for the next call.
    if (!loteAbierto || UsoLote > 0)
        return;
    temporizadorLote.stop();
    if (Confirma())
        return;
    // The error is read before Deshace, whose rollback may replace the connection's last error;
    // Deshace also records the batch as failed.
    const QString error = UltimoError();
    Deshace();
    if (AlPerderLote)
        AlPerderLote(error);
    else
        log.Log(QStringLiteral("Error registrando cliente en Kestavo.db: ") + error);
}

bool BaseDatos::Transaccion() {
    // A waiting batch is committed first so the explicit transaction holds only its own writes.
    // loteAbierto stays false, so an AbreLote made meanwhile joins it without a batch number.
    ConfirmaLote();
    if (!db.transaction())
        return false;
    enTransaccion = true;
    return true;
}

bool BaseDatos::Confirma() {
    // A failed COMMIT leaves the transaction open for the caller to roll back.
    if (!db.commit())
        return false;
    enTransaccion = loteAbierto = false;
    return true;
}

bool BaseDatos::Deshace() {
    // Only a batch rollback is recorded. The list keeps the 64 latest and drops the oldest.
    if (loteAbierto) {
        lotesFallidos.append(numeroLote);
        if (lotesFallidos.size() > 64)
            lotesFallidos.removeFirst();
    }
    enTransaccion = loteAbierto = false;
    return db.rollback();
}

void BaseDatos::InicializaBDClientes(const QString& carpeta) {
    // Cleared first, so a failure at any later step leaves it false.
    BDClientesOK = false;
    try {
        UsoLote = 0;
        ConfirmaLote();
        enTransaccion = loteAbierto = false;
        preparadas.clear();
        db.close();
        // Generacion goes up before the reopen, even when the reopen then fails.
        ++generacion;
        db.setDatabaseName(QDir(carpeta).filePath(QStringLiteral("Kestavo.db")));
        if (!db.open())
            throw ErrorBD(TextoErrorBD(db.lastError()).toStdString());
        // The driver opens lazily: these are the first statements to read the file.
        Ejecuta(QStringLiteral("PRAGMA encoding='UTF-8'"));
        // An acknowledged event must survive a power cut: every commit reaches the disk.
        Ejecuta(QStringLiteral("PRAGMA synchronous=FULL"));
        Ejecuta(QStringLiteral("PRAGMA journal_mode=WAL"));

        Ejecuta(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS Cuentas (No INTEGER, Protocolo VARCHAR(6), Serie VARCHAR(20), "
            "Cuenta VARCHAR(10), FechaCom VARCHAR(15), HoraCom VARCHAR(10), Activo VARCHAR(2), IP VARCHAR(40), "
            "Puerto INTEGER, SocketID INTEGER, UltimaCom REAL, Desconectado INTEGER DEFAULT 0)"));
        // Files of older versions get the columns added since; true when it was added now.
        const auto AgregaColumna = [this](const QString& tabla, const QString& columna, const QString& tipo) {
            if (Escalar(QStringLiteral("SELECT COUNT(*) FROM pragma_table_info(:T) WHERE name=:C"),
                        {{QStringLiteral("T"), tabla}, {QStringLiteral("C"), columna}})
                    .toInt() != 0)
                return false;
            // Table, column and type are spliced into the text because DDL takes no bound
            // parameters; the callers here pass only literals.
            Ejecuta(QStringLiteral("ALTER TABLE ") + tabla + QStringLiteral(" ADD COLUMN ") + columna +
                    QLatin1Char(' ') + tipo);
            return true;
        };
        AgregaColumna(QStringLiteral("Cuentas"), QStringLiteral("UltimaCom"), QStringLiteral("REAL"));
        AgregaColumna(QStringLiteral("Cuentas"), QStringLiteral("Desconectado"), QStringLiteral("INTEGER DEFAULT 0"));
        Ejecuta(QStringLiteral("CREATE INDEX IF NOT EXISTS IdxCuentasSerie ON Cuentas (Protocolo, Serie)"));
        Ejecuta(QStringLiteral("CREATE INDEX IF NOT EXISTS IdxCuentasCuenta ON Cuentas (Protocolo, Cuenta)"));
        Ejecuta(QStringLiteral("CREATE INDEX IF NOT EXISTS IdxCuentasSocket ON Cuentas (SocketID)"));
        Ejecuta(QStringLiteral("CREATE INDEX IF NOT EXISTS IdxCuentasNo ON Cuentas (No)"));
        // Supervision's candidates: the supervised rows, oldest report first.
        Ejecuta(QStringLiteral("CREATE INDEX IF NOT EXISTS IdxCuentasSupervision ON Cuentas (UltimaCom) "
                               "WHERE IFNULL(Desconectado,0)=0"));
        // No connection survives a restart.
        Ejecuta(QStringLiteral("UPDATE Cuentas SET Activo='NO'"));
        // Rows from before UltimaCom start their supervision clock now.
        Ejecuta(QStringLiteral("UPDATE Cuentas SET UltimaCom=:U WHERE UltimaCom IS NULL"),
                {{QStringLiteral("U"), DiasDesde1899(reloj.ahora())}});

        Ejecuta(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS Eventos (Id INTEGER PRIMARY KEY AUTOINCREMENT, FechaHora VARCHAR(19) NOT NULL, "
            "Protocolo VARCHAR(6), Cuenta VARCHAR(10), Serie VARCHAR(20), IP VARCHAR(40), Calificador VARCHAR(1), "
            "Evento VARCHAR(3), Particion VARCHAR(2), Zona VARCHAR(3), Trama VARCHAR(255), "
            "Enviado INTEGER NOT NULL DEFAULT 0, FechaEnvio VARCHAR(19), Intentos INTEGER NOT NULL DEFAULT 0)"));
        Ejecuta(QStringLiteral("CREATE INDEX IF NOT EXISTS IdxEventosEnviado ON Eventos (Enviado, Id)"));
        if (AgregaColumna(QStringLiteral("Eventos"), QStringLiteral("Prioridad"), QStringLiteral("INTEGER NOT NULL DEFAULT 0"))) {
            // Only in the run that adds the column: waiting supervision events of an older file go last.
            Ejecuta(QStringLiteral(
                "UPDATE Eventos SET Prioridad=1 WHERE Enviado=0 AND Evento='700' AND Trama LIKE 'SUPERVISION%'"));
        }
        // A SIA event that goes out as SIA: its piece of the data block and the extended blocks.
        AgregaColumna(QStringLiteral("Eventos"), QStringLiteral("DatosSIA"), QStringLiteral("TEXT"));
        AgregaColumna(QStringLiteral("Eventos"), QStringLiteral("ExtendidosSIA"), QStringLiteral("TEXT"));
        // Columns are in the order Enviado, Prioridad, Id, so a scan filtered on Enviado comes
        // back by priority, then by id.
        Ejecuta(QStringLiteral("CREATE INDEX IF NOT EXISTS IdxEventosCola ON Eventos (Enviado, Prioridad, Id)"));
        BDClientesOK = true;
        ErrorApertura.clear();
    } catch (const std::exception& e) {
        BDClientesOK = false;
        const QString error = QString::fromStdString(e.what());
        // An error is logged only when it differs from the last failure. Success clears
        // ErrorApertura, so the same error after a success is logged again.
        if (error != ErrorApertura)
            log.Log(QStringLiteral("No se pudo abrir la base local de clientes (Kestavo.db): ") + error);
        ErrorApertura = error;
    }
}
