/*
 * Keeps the Cuentas table in step with what communicators report, holding unchanged reports in
 * memory and writing them later, and raises code-700 events when a communicator falls silent and
 * again when it returns. RegistraCliente writes or queues each report, VuelcaPruebasVida and
 * VuelcaDesconexiones write what was held back, and a supervision run started by
 * TimSupervisionTimer works through silent rows in timed slices driven by the single-shot timer.
 * MapaComunicadores, the batch bookkeeping (escritosEnLote, loteEscrito, bd.UsoLote) and the
 * wall-clock anchor are shared by all of these. IniciaSupervision must run before the first timer
 * tick, since the grace period is measured from MomentoArranque.
 */
#include "store/RegistroComunicadores.h"

#include <QLocale>
#include <QSqlQuery>

#include "base/Configuracion.h"
#include "base/RegistroLog.h"
#include "base/Reloj.h"
#include "base/Texto.h"
#include "store/BaseDatos.h"
#include "store/ColaEventos.h"

namespace {
// The protocol whose communicators are keyed and looked up by serial; every other protocol goes by
// account.
const QString NTCOM = QStringLiteral("NTCOM");

// Turns a caught exception's what() text into a QString for the log lines.
QString Mensaje(const std::exception& e) {
    return QString::fromStdString(e.what());
}

// Date text stored in FechaCom: two-digit day, month abbreviation in the default QLocale,
// four-digit year. The text therefore depends on the locale.
QString FechaCom(const QDateTime& t) {
    return QLocale().toString(t.date(), QStringLiteral("dd-MMM-yyyy"));
}

// Time text stored in HoraCom, 24-hour with seconds.
QString HoraCom(const QDateTime& t) {
    return t.time().toString(QStringLiteral("HH:mm:ss"));
}
}

// Installs the batch-loss callback, and sets up the slice timer as a zero-interval single shot.
// Each slice of a run is therefore queued behind pending events instead of running inline.
RegistroComunicadores::RegistroComunicadores(BaseDatos& b, ColaEventos& c, const Configuracion& cf, RegistroLog& l,
                                             Reloj& r)
    : bd(b), cola(c), cfg(cf), log(l), reloj(r) {
    bd.AlPerderLote = [this](const QString& error) { LotePerdido(error); };
    tramo.setSingleShot(true);
    tramo.setInterval(0);
    QObject::connect(&tramo, &QTimer::timeout, [this] { SigueSupervision(); });
}

RegistroComunicadores::~RegistroComunicadores() {
    // Clears the callback so that a batch lost after destruction does not call into a dead object.
    bd.AlPerderLote = nullptr;
}

// Called by BaseDatos when a batch of registry writes is rolled back.
void RegistroComunicadores::LotePerdido(const QString& error) {
    // Only the keys written in the batch that was lost count. If the batch number has moved on,
    // the set belongs to an older, already committed batch, so nothing is reset. std::exchange
    // also empties the set.
    const QSet<QString> perdidos =
        bd.NumeroLote() == loteEscrito ? std::exchange(escritosEnLote, {}) : QSet<QString>{};
    log.Log(QStringLiteral("Error registrando cliente en Kestavo.db: ") + error +
            QStringLiteral(" (se perdieron los datos de %1 comunicador(es); se releen en su próximo reporte)")
                .arg(perdidos.size()));
    for (const QString& clave : perdidos) {
        const auto it = MapaComunicadores.find(clave);
        if (it != MapaComunicadores.end()) {
            // Clearing Pendiente and setting Reescribir keeps these entries out of the memory-only
            // path, so the next report rewrites the row.
            it->Pendiente = false;
            it->Reescribir = true;
        }
    }
    GridPendiente = true;
}

// Example: ("NTCOM", "AB12", "") gives "NTCOM|AB12", while ("SIA", "x", "1234") gives "SIA|1234".
// The serial is ignored for non-NTCOM protocols, and the account for NTCOM.
QString RegistroComunicadores::ClaveCom(const QString& Proto, const QString& Serie_PE, const QString& Cuenta_PE) {
    if (Proto == NTCOM)
        return QStringLiteral("NTCOM|") + Serie_PE;
    return Proto + QLatin1Char('|') + Cuenta_PE;
}

void RegistroComunicadores::RegistraCliente(const QString& Proto, const QString& Serie_PE, const QString& Cuenta_PE,
                                            const QString& IP, int Puerto, qint32 SoketID) {
    // Only NTCOM and SIA have their key field checked for emptiness. An empty key would otherwise
    // match or create a row with a blank serial or account.
    const bool ntcom = Proto == NTCOM;
    const bool sia = Proto == QLatin1String("SIA");
    if (!bd.BDClientesOK || (ntcom && Serie_PE.isEmpty()) || (sia && Cuenta_PE.isEmpty()))
        return;
    const QString clave = ClaveCom(Proto, Serie_PE, Cuenta_PE);
    // The monotonic tick drives the write-behind age and supervision. The wall time becomes the
    // day number stored in UltimaCom.
    const quint64 tick = reloj.tickMs();
    const QDateTime ahora = reloj.ahora();
    const double dias = DiasDesde1899(ahora);
    // Every report can raise the wall-clock anchor that supervision measures silence from.
    AnotaPared(dias, tick);

    // Reports of an unchanged communicator on the same connection stay in memory for a while.
    const auto it = MapaComunicadores.find(clave);
    // The memory-only path needs all of the following: a known entry, on the same socket, IP and
    // port; a key that is not marked for rewrite; no differing account (NTCOM) or serial (SIA);
    // and a last write younger than EscrituraPruebaVida seconds. Example: with 60 s, a last write
    // at tick 1000000 and a report at 1030000 gives 30000 < 60000, so only memory changes.
    if (cfg.EscrituraPruebaVida > 0 && it != MapaComunicadores.end() && !it->Reescribir && it->SocketID == SoketID &&
        it->IP == IP && it->Puerto == Puerto && (!ntcom || Cuenta_PE.isEmpty() || Cuenta_PE == it->Cuenta) &&
        (!sia || Serie_PE.isEmpty() || Serie_PE == it->Serie) &&
        tick - it->UltimaEscritura < quint64(cfg.EscrituraPruebaVida) * 1000) {
        it->UltimaCom = dias;
        it->TickCom = tick;
        // Pendiente makes VuelcaPruebasVida write this newer UltimaCom later.
        it->Pendiente = true;
        return;
    }

    // One savepoint per call inside the shared batch: a failed call undoes only its own writes.
    bool enLote = false;
    try {
        // The report joins the shared open batch. UsoLote is raised for as long as this call is
        // inside it and lowered on every way out: release, early return and catch.
        if (!bd.AbreLote())
            throw ErrorBD(bd.UltimoError().toStdString());
        ++bd.UsoLote;
        enLote = true;
        // The savepoint lets the catch undo this call's statements without rolling back other
        // communicators' writes in the same batch.
        EjecutaPreparada(bd.Preparada(QStringLiteral("SAVEPOINT registro")));
        const QString K = ntcom ? Serie_PE : Cuenta_PE;
        QSqlQuery& busca = bd.Preparada(
            ntcom ? QStringLiteral("SELECT IFNULL(Desconectado,0) AS EstDesc, Cuenta, Serie FROM Cuentas"
                                   " WHERE Protocolo=:P AND Serie=:K")
                  : QStringLiteral("SELECT IFNULL(Desconectado,0) AS EstDesc, Cuenta, Serie FROM Cuentas"
                                   " WHERE Protocolo=:P AND Cuenta=:K"));
        busca.bindValue(QStringLiteral(":P"), NoNulo(Proto));
        busca.bindValue(QStringLiteral(":K"), NoNulo(K));
        EjecutaPreparada(busca);
        bool estabaDesconectado = false, conocido = false;
        QString cuentaGuardada, serieGuardada;
        if (busca.next()) {
            conocido = true;
            // Desconectado=1 means a 700 was raised for this row; finding it here triggers the
            // restore further down.
            estabaDesconectado = busca.value(0).toInt() == 1;
            cuentaGuardada = busca.value(1).toString();
            serieGuardada = busca.value(2).toString();
        }
        // finish() frees the cached prepared statement's result set so it can be reused by the
        // next call.
        busca.finish();
        // The admission hook is asked only for communicators with no row yet. A refusal releases
        // the empty savepoint and leaves no trace in the map either.
        if (!conocido && PermiteAlta && !PermiteAlta(clave, IP)) {
            EjecutaPreparada(bd.Preparada(QStringLiteral("RELEASE registro")));
            --bd.UsoLote;
            return;
        }

        // Binds the same nine parameters into both the UPDATE and the INSERT, so the two always
        // carry identical values.
        const auto Enlaza = [&](QSqlQuery& q) {
            q.bindValue(QStringLiteral(":P"), NoNulo(Proto));
            q.bindValue(QStringLiteral(":SE"), NoNulo(Serie_PE));
            q.bindValue(QStringLiteral(":C"), NoNulo(Cuenta_PE));
            q.bindValue(QStringLiteral(":F"), FechaCom(ahora));
            q.bindValue(QStringLiteral(":H"), HoraCom(ahora));
            q.bindValue(QStringLiteral(":I"), NoNulo(IP));
            q.bindValue(QStringLiteral(":PU"), Puerto);
            q.bindValue(QStringLiteral(":S"), SoketID);
            q.bindValue(QStringLiteral(":U"), dias);
        };
        QSqlQuery& actualiza = bd.Preparada(
            ntcom ? QStringLiteral("UPDATE Cuentas SET Cuenta=CASE WHEN :C='' THEN Cuenta ELSE :C END,"
                                   " FechaCom=:F, HoraCom=:H, Activo='SI', IP=:I, Puerto=:PU, SocketID=:S, UltimaCom=:U"
                                   " WHERE Protocolo=:P AND Serie=:SE")
                  : QStringLiteral("UPDATE Cuentas SET Serie=CASE WHEN :SE='' THEN Serie ELSE :SE END,"
                                   " FechaCom=:F, HoraCom=:H, Activo='SI', IP=:I, Puerto=:PU, SocketID=:S, UltimaCom=:U"
                                   " WHERE Protocolo=:P AND Cuenta=:C"));
        Enlaza(actualiza);
        EjecutaPreparada(actualiza);
        // No row was updated, so the communicator is new. The next No is MAX(No)+1, computed
        // inside the INSERT; an empty table gives 1.
        if (actualiza.numRowsAffected() == 0) {
            QSqlQuery& inserta = bd.Preparada(QStringLiteral(
                "INSERT INTO Cuentas (No, Protocolo, Serie, Cuenta, FechaCom, HoraCom, Activo, IP, Puerto, SocketID, "
                "UltimaCom, Desconectado)"
                " VALUES ((SELECT IFNULL(MAX(No),0)+1 FROM Cuentas), :P, :SE, :C, :F, :H, 'SI', :I, :PU, :S, :U, 0)"));
            Enlaza(inserta);
            EjecutaPreparada(inserta);
        }
        GridPendiente = true;

        {
            // operator[] creates the entry when it is missing. Empty serial or account fields keep
            // what the entry already had, matching the CASE in the UPDATE.
            TRegCom& e = MapaComunicadores[clave];
            e.Proto = Proto;
            if (!Serie_PE.isEmpty())
                e.Serie = Serie_PE;
            if (!Cuenta_PE.isEmpty())
                e.Cuenta = Cuenta_PE;
            e.IP = IP;
            e.Puerto = Puerto;
            e.SocketID = SoketID;
            e.UltimaCom = dias;
            e.TickCom = tick;
            // The write-behind window is counted from this write.
            e.UltimaEscritura = tick;
            e.Pendiente = false;
            e.Reescribir = false;
        }
        EjecutaPreparada(bd.Preparada(QStringLiteral("RELEASE registro")));
        --bd.UsoLote;
        enLote = false;
        // A new batch number means the previous batch was committed or lost. The set restarts, so
        // LotePerdido only ever reports keys of the batch still open.
        if (bd.NumeroLote() != loteEscrito) {
            escritosEnLote.clear();
            loteEscrito = bd.NumeroLote();
        }
        escritosEnLote.insert(clave);

        if (estabaDesconectado) {
            // The restore goes on the queue's own path, committed before the mark is cleared: a
            // failure after it raises the restore twice, never loses it.
            const QString cuenta = Cuenta_PE.isEmpty() ? cuentaGuardada : Cuenta_PE;
            const QString serie = Serie_PE.isEmpty() ? serieGuardada : Serie_PE;
            if (EnviaEventoComunicador(QStringLiteral("R"), Proto, cuenta, serie, IP)) {
                // Clearing the mark can throw. The catch then flags the entry for rewrite, and the
                // row keeps Desconectado=1, so the restore is attempted again on a later
                // write-through.
                MarcaDesconectado(Proto, Serie_PE, Cuenta_PE, 0);
            } else {
                // The next report writes through and tries the restore again.
                MapaComunicadores.remove(clave);
            }
        }
    } catch (const std::exception& e) {
        if (enLote) {
            try {
                // Undoes only this call's statements. A failure here is swallowed so the counter
                // still drops and the error logged is the original one.
                EjecutaPreparada(bd.Preparada(QStringLiteral("ROLLBACK TO registro")));
                EjecutaPreparada(bd.Preparada(QStringLiteral("RELEASE registro")));
            } catch (const std::exception&) {
            }
            --bd.UsoLote;
        }
        // It did speak: supervision must not take it for silent, but its row is not current. Only
        // an entry the map holds already: keys a peer makes up must not grow it.
        if (const auto r = MapaComunicadores.find(clave); r != MapaComunicadores.end()) {
            r->Proto = Proto;
            r->TickCom = tick;
            r->Pendiente = false;
            r->Reescribir = true;
        }
        log.Log(QStringLiteral("Error registrando cliente en Kestavo.db: ") + Mensaje(e));
    }
}

// Socket 0 is never queued. The set drops duplicates of the same socket, IP and port until
// VuelcaDesconexiones writes them.
void RegistroComunicadores::DesactivaCliente(qint32 SoketID, const QString& IP, int Puerto) {
    if (bd.BDClientesOK && SoketID != 0)
        DesconexionesPend.insert({SoketID, IP, Puerto});
}

void RegistroComunicadores::VuelcaPruebasVida(int MaxReg, int EdadMinSeg) {
    if (!bd.BDClientesOK)
        return;
    const quint64 tick = reloj.tickMs();
    // A negative EdadMinSeg counts as 0, which means no age limit.
    const quint64 edadMin = quint64(qMax(0, EdadMinSeg)) * 1000;
    QStringList elegidas;
    for (auto it = MapaComunicadores.cbegin(); it != MapaComunicadores.cend(); ++it) {
        // Picks pending entries in hash order, skipping those written less than EdadMinSeg seconds
        // ago. MaxReg 0 or less takes every one.
        if (!it->Pendiente || (edadMin > 0 && tick - it->UltimaEscritura < edadMin))
            continue;
        elegidas.append(it.key());
        if (MaxReg > 0 && elegidas.size() >= MaxReg)
            break;
    }
    if (elegidas.isEmpty())
        return;

    bool escrito = false;
    bool propia = false;
    // Commits any open registry batch first, so these updates do not mix into it.
    bd.ConfirmaLote();
    try {
        QSqlQuery& porSerie = bd.Preparada(QStringLiteral(
            "UPDATE Cuentas SET FechaCom=:F, HoraCom=:H, UltimaCom=:U WHERE Protocolo=:P AND Serie=:K"));
        QSqlQuery& porCuenta = bd.Preparada(QStringLiteral(
            "UPDATE Cuentas SET FechaCom=:F, HoraCom=:H, UltimaCom=:U WHERE Protocolo=:P AND Cuenta=:K"));
        // Opens its own transaction only when none is open, and only that one is committed or
        // undone here.
        if (!bd.EnTransaccion()) {
            if (!bd.Transaccion())
                throw ErrorBD(bd.UltimoError().toStdString());
            propia = true;
        }
        for (const QString& clave : elegidas) {
            const auto it = MapaComunicadores.find(clave);
            // Entries are looked up again on each pass of the loop, so a key that has disappeared
            // or is no longer pending by then is skipped.
            if (it == MapaComunicadores.end() || !it->Pendiente)
                continue;
            const bool ntcom = it->Proto == NTCOM;
            QSqlQuery& q = ntcom ? porSerie : porCuenta;
            // The stored date and time are those of the last report, rebuilt from its day number,
            // not the time of this flush.
            const QDateTime momento = FechaDeDias(it->UltimaCom);
            q.bindValue(QStringLiteral(":F"), FechaCom(momento));
            q.bindValue(QStringLiteral(":H"), HoraCom(momento));
            q.bindValue(QStringLiteral(":U"), it->UltimaCom);
            q.bindValue(QStringLiteral(":P"), NoNulo(it->Proto));
            q.bindValue(QStringLiteral(":K"), NoNulo(ntcom ? it->Serie : it->Cuenta));
            EjecutaPreparada(q);
            if (q.numRowsAffected() == 0) {
                // Its row was deleted: forgotten here, its next report writes through and inserts it again.
                MapaComunicadores.erase(it);
                continue;
            }
            it->Pendiente = false;
            // Restarts the write-behind window, as a direct write does.
            it->UltimaEscritura = tick;
            escrito = true;
        }
        if (propia && !bd.Confirma())
            throw ErrorBD(bd.UltimoError().toStdString());
    } catch (const std::exception& e) {
        if (propia)
            bd.Deshace();
        log.Log(QStringLiteral("Error escribiendo pruebas de vida en Kestavo.db: ") + Mensaje(e));
    }
    if (escrito)
        GridPendiente = true;
}

void RegistroComunicadores::IniciaSupervision() {
    // The grace period before any communicator is judged starts here.
    MomentoArranque = reloj.tickMs();
    AnotaPared(DiasDesde1899(reloj.ahora()), MomentoArranque);
    // A row stamped ahead of the wall clock (set back since it was written) counts as written now.
    if (bd.BDClientesOK) {
        try {
            const QVariant mayor = bd.Escalar(QStringLiteral("SELECT MAX(UltimaCom) FROM Cuentas"));
            // If the latest stamp in the table is later than the current wall clock, it raises the
            // anchor, so rows written before the clock was set back are not read as old.
            if (!mayor.isNull())
                AnotaPared(mayor.toDouble(), MomentoArranque);
        } catch (const std::exception& e) {
            log.Log(QStringLiteral("Error en supervisión de comunicadores: ") + Mensaje(e));
        }
    }
}

void RegistroComunicadores::AnotaPared(double dias, quint64 tick) {
    // Keeps the largest wall-day minus elapsed-ticks-in-days seen. Example: day 45000.5 at tick
    // 86400000 (one day) gives 44999.5. Adding tick/MS_POR_DIA to the anchor later projects the
    // latest wall time seen to any moment, and the value never moves back.
    AnclaPared = qMax(AnclaPared, dias - double(tick) / MS_POR_DIA);
}

void RegistroComunicadores::DetieneSupervision() {
    // Cancels a queued slice and ends the run. Its counters are not logged.
    tramo.stop();
    corrida.activa = false;
}

void RegistroComunicadores::TimSupervisionTimer() {
    // A run still working through its slices is not started again.
    if (corrida.activa)
        return;
    TickSupervision = reloj.tickMs();
    // The queue is purged and recounted on every tick, even when supervision is off or still in
    // its grace period.
    cola.PurgaEventosEnviados();
    cola.RecuentaEventos();
    if (cfg.TiempoDesconexion <= 0 || !bd.BDClientesOK)
        return;
    // No communicator is judged before the receiver itself has run that long.
    const quint64 limite = quint64(cfg.TiempoDesconexion) * 60000;
    // The guard also ensures TickSupervision >= limite, so the unsigned subtraction below cannot
    // wrap.
    if (TickSupervision - MomentoArranque < limite)
        return;
    // Silence is judged on the monotonic clock. The index on UltimaCom gives the candidates: every
    // row whose stamp is older than the limit, measured from the latest wall time seen (so no step
    // of the wall clock hides a silent row); those heard since, whose newer time is only in memory
    // (written behind, or after a step of the clock forward), are skipped by their monotonic time.
    corrida = Corrida{};
    corrida.activa = true;
    corrida.limiteMs = limite;
    // A second more: rounding must not hide a row at the limit (those heard since are skipped anyway).
    corrida.limiteDias = AnclaPared + double(TickSupervision + 1000 - limite) / MS_POR_DIA;
    SigueSupervision();
}

void RegistroComunicadores::SigueSupervision() {
    if (!corrida.activa)
        return;
    // The registry may become unavailable between slices; the run then just stops.
    if (!bd.BDClientesOK) {
        corrida.activa = false;
        return;
    }
    // Start of this slice, for the TRAMO_NS budget of 4 ms.
    const qint64 inicio = reloj.contadorNs();
    // Registry writes waiting in a batch go first: events and marks commit in the run's own transaction.
    bd.ConfirmaLote();
    QList<TPendiente> lista;
    QList<std::pair<double, qint64>> posiciones;
    try {
        // Keyset paging on (UltimaCom, rowid): each slice resumes strictly after the last row
        // handled. The initial -1e300 starts from the first row, and rows already marked are
        // excluded by the Desconectado test.
        QSqlQuery& q = bd.Preparada(QStringLiteral(
            "SELECT Protocolo, Serie, Cuenta, IP, UltimaCom, rowid FROM Cuentas"
            " WHERE IFNULL(Desconectado,0)=0 AND UltimaCom < :L AND (UltimaCom, rowid) > (:U, :R)"
            " ORDER BY UltimaCom, rowid LIMIT :N"));
        q.bindValue(QStringLiteral(":L"), corrida.limiteDias);
        q.bindValue(QStringLiteral(":U"), corrida.ultimaU);
        q.bindValue(QStringLiteral(":R"), corrida.ultimoId);
        q.bindValue(QStringLiteral(":N"), TAMANO_TRAMO);
        EjecutaPreparada(q);
        while (q.next()) {
            lista.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString()});
            posiciones.append({q.value(4).toDouble(), q.value(5).toLongLong()});
        }
        q.finish();
    } catch (const std::exception& e) {
        // A failed read ends the run: an empty list leaves hayMas false.
        log.Log(QStringLiteral("Error en supervisión de comunicadores: ") + Mensaje(e));
        lista.clear();
    }
    // A full slice of 500 rows means more may follow.
    bool hayMas = lista.size() == TAMANO_TRAMO;

    bool transaccion = false;
    // A single candidate does not get a transaction of its own. Its savepoint then runs as an
    // autocommit transaction.
    if (lista.size() > 1 && !bd.EnTransaccion()) {
        transaccion = bd.Transaccion();
        if (!transaccion)
            log.Log(QStringLiteral("Supervisión: no se pudo iniciar la transacción: ") + bd.UltimoError());
    }
    int pendientes = 0, guardados = 0;
    for (qsizetype i = 0; i < lista.size(); ++i) {
        const TPendiente& p = lista[i];
        // The cursor moves before the row is judged, so a break resumes after this row, whether it
        // was skipped or handled.
        corrida.ultimaU = posiciones[i].first;
        corrida.ultimoId = posiciones[i].second;
        // Judged against the clock now: a communicator may have reported since the run began.
        const auto it = MapaComunicadores.constFind(ClaveCom(p.Proto, p.Serie, p.Cuenta));
        // A communicator heard within the limit by the monotonic clock is skipped, even though its
        // row still holds an older stamp written behind.
        if (it != MapaComunicadores.cend() && reloj.tickMs() - it->TickCom < corrida.limiteMs) {
            ++corrida.omitidos;
        } else {
            ++corrida.candidatos;
            try {
                // An event is kept only together with its mark.
                EjecutaPreparada(bd.Preparada(QStringLiteral("SAVEPOINT supervision")));
                try {
                    // false means the queue refused the event. The row stays unmarked and is
                    // counted as pending, so a later run tries again.
                    if (EnviaEventoComunicador(QStringLiteral("E"), p.Proto, p.Cuenta, p.Serie, p.IP)) {
                        MarcaDesconectado(p.Proto, p.Serie, p.Cuenta, 1);
                        ++guardados;
                    } else {
                        ++pendientes;
                    }
                } catch (...) {
                    // Drops the event and the mark together. The queue is recounted because its
                    // count may include the event just undone. If the rollback itself throws, the
                    // outer catch handles that instead.
                    EjecutaPreparada(bd.Preparada(QStringLiteral("ROLLBACK TO supervision")));
                    EjecutaPreparada(bd.Preparada(QStringLiteral("RELEASE supervision")));
                    cola.RecuentaEventos();
                    throw;
                }
                EjecutaPreparada(bd.Preparada(QStringLiteral("RELEASE supervision")));
            } catch (const std::exception& e) {
                ++corrida.fallidos;
                log.Log(QStringLiteral("Error enviando 700 de desconexión: ") + Mensaje(e));
            }
            // A queue full of acknowledged events takes no 700 now: the rest wait for a later run.
            if (cola.SinLugar()) {
                hayMas = false;
                break;
            }
        }
        // A slice gives the loop back after a few milliseconds, whatever it has left.
        if (i + 1 < lista.size() && reloj.contadorNs() - inicio >= TRAMO_NS) {
            hayMas = true;
            break;
        }
    }
    // A failed commit undoes every event and mark of this slice, so all of those saved here become
    // pending.
    if (transaccion && !bd.Confirma()) {
        log.Log(QStringLiteral("Supervisión: error al confirmar los 700 en la base: ") + bd.UltimoError());
        bd.Deshace();
        cola.RecuentaEventos();
        pendientes += guardados;
        guardados = 0;
    }
    corrida.pendientes += pendientes;
    corrida.guardados += guardados;
    if (hayMas) {
        // The next slice runs from the event loop through the zero-interval timer.
        tramo.start();
        return;
    }
    TerminaSupervision();
}

void RegistroComunicadores::TerminaSupervision() {
    corrida.activa = false;
    if (corrida.sinDetalle > 0)
        log.Log(QStringLiteral("Supervisión: %1 evento(s) 700 más sin detalle en el log").arg(corrida.sinDetalle));
    // Only runs with two or more candidates log a summary. Candidates without an account were
    // counted as saved, since the sending step returned true for them.
    if (corrida.candidatos > 1)
        log.Log(QStringLiteral("Supervisión: %1 evento(s) 700 de desconexión guardado(s) en la cola")
                    .arg(corrida.candidatos - corrida.pendientes - corrida.fallidos));
    // Pending counts are logged only when they differ from the previous run's, so a queue that
    // stays full does not repeat the same line each run.
    if (corrida.pendientes > 0 && corrida.pendientes != UltimoPendientes)
        log.Log(QStringLiteral("%1 comunicador(es) desconectado(s) pendiente(s): no se pudo guardar el 700 en la cola")
                    .arg(corrida.pendientes));
    UltimoPendientes = corrida.pendientes;
}

bool RegistroComunicadores::EnviaEventoComunicador(const QString& Tipo, const QString& Proto, const QString& Cuenta_PE,
                                                   const QString& Serie_PE, const QString& IP) {
    // E is the disconnection (qualifier 1). Any other type is treated as the restore (qualifier
    // 3).
    const bool desconexion = Tipo == QLatin1String("E");
    const QString texto = desconexion ? QStringLiteral("desconexión") : QStringLiteral("reconexión");
    const QString calificador = desconexion ? QStringLiteral("1") : QStringLiteral("3");
    // A mass silence shows the first events of its run one by one and counts the rest.
    const bool detalle = !corrida.activa || corrida.detalles++ < DETALLE_SUPERVISION;
    if (!detalle)
        ++corrida.sinDetalle;
    // No account means no event can be addressed. Returning true still lets the caller mark or
    // clear the row.
    if (Cuenta_PE.isEmpty()) {
        if (detalle)
            log.Log(QStringLiteral("Comunicador ") + Proto + QLatin1Char(' ') + TextoVisible(Serie_PE) +
                QStringLiteral(" sin cuenta: no se genera 700 de ") + texto);
        return true;
    }
    const qint64 id = cola.GuardaEvento({Proto, Cuenta_PE, Serie_PE, IP, calificador, QStringLiteral("700"),
                                         QStringLiteral("00"), QStringLiteral("000"),
                                         QStringLiteral("SUPERVISION ") + Proto + QLatin1Char(' ') + texto, {}});
    // An id of 0 or less is the queue's refusal, and the callers treat it as pending.
    if (id <= 0)
        return false;
    if (!detalle)
        return true;
    const QString origen = Proto == NTCOM         ? QStringLiteral("NTCOM S:") + TextoVisible(Serie_PE)
                           : !Serie_PE.isEmpty() ? QStringLiteral("SIA MAC:") + TextoVisible(Serie_PE)
                                                 : QStringLiteral("SIA IP:") + IP;
    // Both detail lines go through the log's rate limiter, so a burst shows only what the limiter
    // allows.
    if (log.Limita(QStringLiteral("Eventos guardados en la cola"), {}, RegistroLog::LOG_RAFAGA_EVENTOS))
        log.Log(muestradatos(TextoVisible(Cuenta_PE),
                             DescripcionCID(calificador, QStringLiteral("700"), QStringLiteral("00"), QStringLiteral("000")),
                             cfg.SurgardReceptora, origen, cola.EventosPendientes));
    if (log.Limita(QStringLiteral("Eventos 700 de supervisión")))
        log.Log(QStringLiteral("Evento 700 (") + Tipo + QStringLiteral(") de ") + texto +
                QStringLiteral(" guardado en la cola: cuenta ") + TextoVisible(Cuenta_PE) + QLatin1Char(' ') + origen);
    return true;
}

void RegistroComunicadores::MarcaDesconectado(const QString& Proto, const QString& Serie_PE, const QString& Cuenta_PE,
                                              int Valor) {
    if (!bd.BDClientesOK)
        return;
    // Forgetting a communicator that is being marked silent makes its next report take the
    // write-through path, which finds Desconectado=1 and sends the restore.
    if (Valor == 1)
        MapaComunicadores.remove(ClaveCom(Proto, Serie_PE, Cuenta_PE));
    const bool ntcom = Proto == NTCOM;
    // Looked up by serial for NTCOM and by account otherwise, as ClaveCom keys them. The statement
    // throws through EjecutaPreparada.
    QSqlQuery& q = bd.Preparada(ntcom ? QStringLiteral("UPDATE Cuentas SET Desconectado=:D WHERE Protocolo=:P AND Serie=:K")
                                      : QStringLiteral("UPDATE Cuentas SET Desconectado=:D WHERE Protocolo=:P AND Cuenta=:K"));
    q.bindValue(QStringLiteral(":D"), Valor);
    q.bindValue(QStringLiteral(":P"), NoNulo(Proto));
    q.bindValue(QStringLiteral(":K"), NoNulo(ntcom ? Serie_PE : Cuenta_PE));
    EjecutaPreparada(q);
    GridPendiente = true;
}

void RegistroComunicadores::VuelcaDesconexiones() {
    if (!bd.BDClientesOK || DesconexionesPend.isEmpty())
        return;
    // The pending set is taken and emptied, so disconnections queued while this runs wait for the
    // next flush.
    const QSet<Desconexion> lista = std::exchange(DesconexionesPend, {});
    bool propia = false;
    // Any open registry batch is committed first, so Activo='NO' lands after the writes that set
    // Activo='SI'.
    bd.ConfirmaLote();
    try {
        if (!bd.EnTransaccion()) {
            if (!bd.Transaccion())
                throw ErrorBD(bd.UltimoError().toStdString());
            propia = true;
        }
        // Address and port with the socket number: a number reused by a newer connection before this
        // flush must not mark the newer one's row.
        QSqlQuery& q = bd.Preparada(QStringLiteral(
            "UPDATE Cuentas SET Activo='NO' WHERE SocketID=:S AND Activo='SI' AND IP=:I AND Puerto=:PU"));
        for (const Desconexion& d : lista) {
            q.bindValue(QStringLiteral(":S"), d.SocketID);
            q.bindValue(QStringLiteral(":I"), NoNulo(d.IP));
            q.bindValue(QStringLiteral(":PU"), d.Puerto);
            EjecutaPreparada(q);
        }
        if (propia && !bd.Confirma())
            throw ErrorBD(bd.UltimoError().toStdString());
        GridPendiente = true;
    } catch (const std::exception& e) {
        if (propia)
            bd.Deshace();
        log.Log(QStringLiteral("Error actualizando clientes desconectados en Kestavo.db: ") + Mensaje(e));
    }
}

RegistroComunicadores::Recuento RegistroComunicadores::CuentaRegistros() {
    // Two separate scalar reads. Rows changed between them may make the pair inconsistent.
    return {bd.Escalar(QStringLiteral("SELECT COUNT(*) FROM Cuentas")).toInt(),
            bd.Escalar(QStringLiteral("SELECT COUNT(*) FROM Cuentas WHERE Desconectado=1")).toInt()};
}

void RegistroComunicadores::BorraRegistros() {
    // Rows written behind would come back only at a later write; forgetting them makes the next
    // report of each communicator insert its row at once.
    MapaComunicadores.clear();
    // GridPendiente is set before the DELETE, so the grid reloads even if the statement throws.
    GridPendiente = true;
    bd.Ejecuta(QStringLiteral("DELETE FROM Cuentas"));
}
