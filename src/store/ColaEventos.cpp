/*
 * Implements a persistent event queue on the Eventos table with a capped in-memory pending count.
 * GuardaEvento commits one event on its own. GuardaEventos stores a frame under a savepoint inside
 * the batch transaction the database keeps open, and returns the batch number. ConfirmaEventos
 * later commits that batch and moves its events into Guardados or NoGuardados. Lugar enforces
 * MaxEventosCola by dropping the oldest waiting supervision events, or refusing, and
 * Avisa/RevisaAvisos limit full-queue log lines to one per kind per 10 s window. Delivery reads
 * the next event by priority, counts attempts, marks sent rows and purges old sent rows through
 * statements cached per connection generation.
 */
#include "store/ColaEventos.h"

#include "base/Configuracion.h"
#include "base/RegistroLog.h"
#include "base/Reloj.h"
#include "base/Texto.h"
#include "store/BaseDatos.h"

#include <QSqlError>

namespace {
// A frame found no room: nothing of it is kept, and Lugar already said so.
struct FaltaLugar {};
// Timestamps are stored as local-clock text in this fixed layout, so they sort and compare as
// strings.
const QString FORMATO_FECHA = QStringLiteral("yyyy-MM-dd HH:mm:ss");
// Full-queue lines: one of each kind per window, the rest counted in a summary.
constexpr quint64 VENTANA_AVISOS_MS = 10000;

QString Mensaje(const std::exception& e) {
    return QString::fromStdString(e.what());
}

// What names an event in a line about it: its Contact ID code, or its piece of SIA data.
QString Codigo(const Evento& e) {
    return e.DatosSIA.isEmpty() ? e.CodEvento : QString::fromLatin1(e.DatosSIA);
}
}

// Fields are joined by two spaces, with the pending count in brackets at the end.
QString muestradatos(const QString& usuario, const QString& desceven, const QString& RECEPTORA,
                     const QString& idtelefono, int EventosPendientes) {
    return QStringLiteral("Evento: ") + usuario + QStringLiteral("  ") + desceven + QStringLiteral("  Receptora: ") +
           RECEPTORA + QStringLiteral("  ") + idtelefono + QStringLiteral("  [por enviar: %1]").arg(EventosPendientes);
}

ColaEventos::ColaEventos(BaseDatos& b, const Configuracion& c, RegistroLog& l, Reloj& r)
    : bd(b), cfg(c), log(l), reloj(r) {}

ColaEventos::~ColaEventos() = default;

void ColaEventos::LiberaConsultas() {
    qInserta.reset();
    qSigEvento.reset();
    qIntento.reset();
    qMarca.reset();
}

// A statement is prepared once and reused. When prepare throws, q stays null, so the next call
// tries to prepare again.
QSqlQuery& ColaEventos::Preparada(std::unique_ptr<QSqlQuery>& q, const char* sql) {
    // A reopened connection has finalized every statement prepared on the old one.
    if (generacion != bd.Generacion()) {
        LiberaConsultas();
        generacion = bd.Generacion();
    }
    if (!q) {
        auto nueva = std::make_unique<QSqlQuery>(bd.Conexion());
        // Forward-only lets the driver skip caching rows that have already been read.
        nueva->setForwardOnly(true);
        if (!nueva->prepare(QString::fromLatin1(sql)))
            throw ErrorBD(TextoErrorBD(nueva->lastError()).toStdString());
        q = std::move(nueva);
    }
    return *q;
}

qint64 ColaEventos::GuardaEvento(const Evento& e) {
    if (!bd.BDClientesOK) {
        if (log.Limita(QStringLiteral("Eventos NO guardados (base no disponible)")))
            log.Log(QStringLiteral("Base local no disponible: evento NO guardado en la cola (") + e.Protocolo +
                    QLatin1Char(' ') + TextoVisible(e.Cuenta) + QLatin1Char(' ') + TextoVisible(Codigo(e)) +
                    QLatin1Char(')'));
        ++NoGuardados;
        return 0;
    }
    // An event stored on its own commits on its own: registry writes waiting in a batch go first.
    bd.ConfirmaLote();
    qint64 id = 0;
    // This is reset first so that SinLugar() describes only this call.
    sinLugar = false;
    try {
        // A refusal is counted here and returns before Inserta; Lugar has already logged it.
        if (!Lugar(1, e.Protocolo + QLatin1Char(' ') + TextoVisible(e.Cuenta) + QLatin1Char(' ') +
                          TextoVisible(Codigo(e)))) {
            ++NoGuardados;
            ActualizaContadorEventos();
            return 0;
        }
        id = Inserta(e);
        ++Guardados;
    } catch (const std::exception& ex) {
        log.Log(QStringLiteral("Error guardando evento en la cola: ") + Mensaje(ex));
    }
    // An id of 0 means Inserta threw, so the event is counted as lost exactly once.
    if (id == 0)
        ++NoGuardados;
    ActualizaContadorEventos();
    return id;
}

bool ColaEventos::HazLugar(int n, const QString& que) {
    sinLugar = false;
    if (!bd.BDClientesOK)
        return true; // storing then fails and says why
    try {
        const bool hay = Lugar(n, que);
        // The count and the lamp are refreshed only on refusal; a database error returns false
        // through the catch without refreshing them.
        if (!hay)
            ActualizaContadorEventos();
        return hay;
    } catch (const std::exception& e) {
        log.Log(QStringLiteral("Error guardando evento en la cola: ") + Mensaje(e));
        return false;
    }
}

bool ColaEventos::Lugar(int n, const QString& que) {
    // This fast path trusts the in-memory count; the table is only queried when the count says the
    // queue is full.
    if (EventosPendientes + n <= cfg.MaxEventosCola)
        return true;
    // The in-memory count may have drifted: the table decides.
    EventosPendientes = ContarEventosPendientes();
    // falta is how many rows must go. Example: capacity 1000, 998 pending, n=5 gives falta=3.
    int falta = EventosPendientes + n - cfg.MaxEventosCola;
    if (falta <= 0)
        return true;
    // Supervision events make way only when that is enough: dropping them for nothing loses them.
    const int descartables =
        bd.Escalar(QStringLiteral("SELECT COUNT(*) FROM Eventos WHERE Enviado=0 AND Prioridad=1")).toInt();
    // The delete runs only when there are at least falta supervision events, so it removes exactly
    // falta rows or none. With falta=3 and only 2 such events, nothing is deleted and the frame is
    // refused.
    const int borrados = descartables < falta ? 0 : bd.Ejecuta(QStringLiteral("DELETE FROM Eventos WHERE Id IN (SELECT Id FROM Eventos WHERE "
                                                   "Enviado=0 AND Prioridad=1 ORDER BY Id LIMIT :N)"),
                                    {{QStringLiteral("N"), falta}});
    if (borrados > 0) {
        EventosPendientes -= borrados;
        falta -= borrados;
        Avisa(AVISO_DESCARTE, QStringLiteral("COLA LLENA (%1 eventos por enviar): se descarta(n) %2 evento(s) "
                                             "pendiente(s) más viejo(s) (primero los 700 de supervisión)")
                                  .arg(cfg.MaxEventosCola)
                                  .arg(borrados));
    }
    if (falta <= 0)
        return true;
    // What remains was acknowledged to communicators: nothing of it is given up for a newcomer.
    sinLugar = true;
    Avisa(AVISO_RECHAZO, QStringLiteral("COLA LLENA (%1 eventos por enviar, ninguno descartable): evento NO guardado "
                                        "ni confirmado al equipo (")
                                 .arg(cfg.MaxEventosCola) +
                             que + QLatin1Char(')'));
    return false;
}

void ColaEventos::Avisa(int tipo, const QString& linea) {
    // Closing an expired window first makes this line the first of the new window, so it is
    // printed rather than hidden.
    RevisaAvisos();
    // Only the first warning of each kind in a window reaches the log; later ones are only counted
    // in ocultos for the summary.
    if (avisos[tipo]++ == 0)
        log.Log(linea);
    else
        ++ocultos[tipo];
}

void ColaEventos::RevisaAvisos() {
    const quint64 ahora = reloj.tickMs();
    // avisoIni of 0 means no window has started yet. The subtraction is on unsigned tick counts.
    if (avisoIni != 0 && ahora - avisoIni < VENTANA_AVISOS_MS)
        return;
    if (ocultos[AVISO_DESCARTE] > 0)
        log.Log(QStringLiteral("COLA LLENA: %1 descarte(s) más de 700 de supervisión en los últimos %2 s")
                    .arg(ocultos[AVISO_DESCARTE])
                    .arg(VENTANA_AVISOS_MS / 1000));
    if (ocultos[AVISO_RECHAZO] > 0)
        log.Log(QStringLiteral("COLA LLENA: %1 evento(s) más NO guardado(s) ni confirmado(s) en los últimos %2 s")
                    .arg(ocultos[AVISO_RECHAZO])
                    .arg(VENTANA_AVISOS_MS / 1000));
    // The window resets on any call after it expires, including calls from
    // ActualizaContadorEventos, so summaries come out even when no new warning arrives.
    avisos[AVISO_DESCARTE] = avisos[AVISO_RECHAZO] = 0;
    ocultos[AVISO_DESCARTE] = ocultos[AVISO_RECHAZO] = 0;
    avisoIni = ahora;
}

quint64 ColaEventos::GuardaEventos(const QList<Evento>& eventos) {
    if (!bd.BDClientesOK) {
        for (const Evento& e : eventos)
            log.Log(QStringLiteral("Base local no disponible: evento NO guardado en la cola (") + e.Protocolo +
                    QLatin1Char(' ') + TextoVisible(e.Cuenta) + QLatin1Char(' ') + TextoVisible(Codigo(e)) +
                    QLatin1Char(')'));
        NoGuardados += quint64(eventos.size());
        return 0;
    }
    // One savepoint per frame inside the turn's batch: a failure undoes only this frame's events.
    quint64 lote = 0;
    bool dentro = false;
    const int antes = EventosPendientes;
    sinLugar = false;
    try {
        // Savepoints are only nested in the database's own batch. Any other open transaction is
        // refused rather than joined.
        if (bd.EnTransaccion() && !bd.LoteAbierto())
            throw ErrorBD("transacción ajena abierta");
        if (!bd.AbreLote())
            throw ErrorBD(bd.UltimoError().toStdString());
        lote = bd.LoteAbierto();
        // UsoLote stays raised while the savepoint is open and is lowered on release or on
        // rollback below.
        ++bd.UsoLote;
        dentro = true;
        EjecutaPreparada(bd.Preparada(QStringLiteral("SAVEPOINT eventos")));
        // All of a frame's events are stored or none: a frame answered for part of them would be
        // sent again and store the rest twice.
        if (!Lugar(int(eventos.size()), eventos.first().Protocolo + QLatin1Char(' ') +
                                            TextoVisible(eventos.first().Cuenta)))
            throw FaltaLugar{};
        for (const Evento& e : eventos)
            Inserta(e);
        EjecutaPreparada(bd.Preparada(QStringLiteral("RELEASE eventos")));
        --bd.UsoLote;
        // Consecutive frames in the same batch share one entry. Example: frames of 3 and 2 events
        // in batch 7 give {7, 5}. Guardados is not touched until the batch's fate is known.
        if (porConfirmar.isEmpty() || porConfirmar.back().first != lote)
            porConfirmar.append({lote, 0});
        porConfirmar.back().second += quint64(eventos.size());
    } catch (...) {
        if (dentro) {
            try {
                EjecutaPreparada(bd.Preparada(QStringLiteral("ROLLBACK TO eventos")));
                EjecutaPreparada(bd.Preparada(QStringLiteral("RELEASE eventos")));
            } catch (const std::exception&) {
            }
            --bd.UsoLote;
            // Discards made for room went with the rollback too.
            EventosPendientes = antes;
        }
        lote = 0;
        NoGuardados += quint64(eventos.size());
        try {
            // Rethrowing inside a local try sorts the error by type. A full queue was already
            // logged by Lugar, so only database errors are logged here.
            throw;
        } catch (const FaltaLugar&) {
        } catch (const std::exception& ex) {
            log.Log(QStringLiteral("Error guardando evento en la cola: ") + Mensaje(ex));
        }
    }
    ActualizaContadorEventos();
    // lote is 0 on every failure path, which tells the caller not to acknowledge the frame.
    return lote;
}

bool ColaEventos::ConfirmaEventos(quint64 lote) {
    // ConfirmaLote commits whatever batch is open before the queue settles its counts.
    bd.ConfirmaLote();
    // Stored or not is known once a batch is closed, whoever closed it.
    const quint64 abierto = bd.LoteAbierto();
    // Every pending entry except the one for a batch still open is settled now, whether or not it
    // is `lote`, and counted as stored or lost by whether its batch committed.
    porConfirmar.removeIf([&](const std::pair<quint64, quint64>& l) {
        if (l.first == abierto)
            return false;
        (bd.LoteConfirmado(l.first) ? Guardados : NoGuardados) += l.second;
        return true;
    });
    if (bd.LoteConfirmado(lote))
        return true;
    // A lost batch leaves EventosPendientes counting rows that are gone, so the count is taken
    // again from the table.
    RecuentaEventos();
    return false;
}

qint64 ColaEventos::Inserta(const Evento& e) {
    // Priority 1 goes only to code "700" frames starting with "SUPERVISION" in any case. These
    // sort after all others in SiguienteEvento and are the only rows Lugar may discard.
    const int prioridad =
        (e.CodEvento == QLatin1String("700") && e.Trama.startsWith(QLatin1String("SUPERVISION"), Qt::CaseInsensitive))
            ? 1
            : 0;

    QSqlQuery& ins = Preparada(
        qInserta,
        "INSERT INTO Eventos (FechaHora, Protocolo, Cuenta, Serie, IP, Calificador, Evento, Particion, Zona, "
        "Trama, Enviado, Intentos, Prioridad, DatosSIA, ExtendidosSIA) VALUES (:FH, :P, :C, :S, :I, :Q, :E, :PA, :Z, "
        ":T, 0, 0, :PR, :DS, :DX)");
    ins.bindValue(QStringLiteral(":FH"), reloj.ahora().toString(FORMATO_FECHA));
    ins.bindValue(QStringLiteral(":P"), NoNulo(e.Protocolo));
    ins.bindValue(QStringLiteral(":C"), NoNulo(e.Cuenta));
    ins.bindValue(QStringLiteral(":S"), NoNulo(e.Serie));
    ins.bindValue(QStringLiteral(":I"), NoNulo(e.IP));
    ins.bindValue(QStringLiteral(":Q"), NoNulo(e.Calificador));
    ins.bindValue(QStringLiteral(":E"), NoNulo(e.CodEvento));
    ins.bindValue(QStringLiteral(":PA"), NoNulo(e.Particion));
    ins.bindValue(QStringLiteral(":Z"), NoNulo(e.Zona));
    // The frame is stored after RecortaControl and cut to its first 255 characters.
    ins.bindValue(QStringLiteral(":T"), NoNulo(RecortaControl(e.Trama).left(255)));
    ins.bindValue(QStringLiteral(":PR"), prioridad);
    // NULL marks a Contact ID event; the SIA bytes are kept one character each.
    const auto SiaONulo = [](const QByteArray& b) {
        // A null typed as QString, rather than an empty string, is what marks a Contact ID row in
        // these columns.
        return b.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(QString::fromLatin1(b));
    };
    ins.bindValue(QStringLiteral(":DS"), SiaONulo(e.DatosSIA));
    // ExtendidosSIA is stored only alongside DatosSIA, so a Contact ID event has NULL in both
    // columns.
    ins.bindValue(QStringLiteral(":DX"), SiaONulo(e.DatosSIA.isEmpty() ? QByteArray() : e.ExtendidosSIA));
    EjecutaPreparada(ins);

    // The driver reads last_insert_rowid() straight from the connection: no second statement and
    // no read transaction (with its file locks) per stored event.
    const QVariant nuevo = ins.lastInsertId();
    if (!nuevo.isValid())
        throw ErrorBD("last_insert_rowid() sin resultado");
    // The count and the signal follow a successful insert. A rollback in GuardaEventos later puts
    // the count back.
    ++EventosPendientes;
    emit eventoGuardado();
    return nuevo.toLongLong();
}

void ColaEventos::MarcaEventoEnviado(qint64 IdEvento) {
    if (!bd.BDClientesOK)
        return;
    // The mark commits on its own, never inside a batch of registry writes that may roll back.
    bd.ConfirmaLote();
    try {
        // The Enviado=0 condition makes a repeated mark change no row, so the counters below move
        // once per event.
        QSqlQuery& q = Preparada(qMarca, "UPDATE Eventos SET Enviado=1, FechaEnvio=:F WHERE Id=:Id AND Enviado=0");
        q.bindValue(QStringLiteral(":F"), reloj.ahora().toString(FORMATO_FECHA));
        q.bindValue(QStringLiteral(":Id"), IdEvento);
        bd.EjecutaSinEspera(q);
        // No row: already marked, or discarded by a full queue while its frame was out.
        if (q.numRowsAffected() > 0) {
            --EventosPendientes;
            ++Entregados;
        }
    } catch (const std::exception& e) {
        log.Log(QStringLiteral("Error marcando evento %1 como enviado: ").arg(IdEvento) + Mensaje(e));
    }
    ActualizaContadorEventos();
}

void ColaEventos::PurgaEventosEnviados() {
    if (!bd.BDClientesOK)
        return;
    try {
        // This keeps the newest MaxHistorialEnviados sent rows. Example: with 100, OFFSET 99 picks
        // the 100th newest sent Id and older sent rows go. With fewer than 100 sent rows the
        // subquery is NULL, Id < NULL is never true, and nothing is deleted.
        if (cfg.MaxHistorialEnviados > 0)
            bd.Ejecuta(QStringLiteral("DELETE FROM Eventos WHERE Enviado=1 AND Id < (SELECT Id FROM Eventos "
                                      "WHERE Enviado=1 ORDER BY Id DESC LIMIT 1 OFFSET :N)"),
                       {{QStringLiteral("N"), cfg.MaxHistorialEnviados - 1}});
        else
            bd.Ejecuta(QStringLiteral("DELETE FROM Eventos WHERE Enviado=1"));
    } catch (const std::exception& e) {
        log.Log(QStringLiteral("Error depurando eventos enviados: ") + Mensaje(e));
    }
}

int ColaEventos::ContarEventosPendientes() {
    if (!bd.BDClientesOK)
        return 0;
    try {
        // Both an unavailable database and a failed query give 0.
        return bd.Escalar(QStringLiteral("SELECT COUNT(*) FROM Eventos WHERE Enviado=0")).toInt();
    } catch (const std::exception& e) {
        log.Log(QStringLiteral("Error contando eventos pendientes: ") + Mensaje(e));
        return 0;
    }
}

void ColaEventos::ActualizaContadorEventos() {
    RevisaAvisos();
    // Decrements in Lugar and MarcaEventoEnviado may run past a count that had drifted, so the
    // count is floored at zero before it is shown.
    if (EventosPendientes < 0)
        EventosPendientes = 0;
    emit estado(Estado());
}

EstadoCola ColaEventos::Estado() const {
    return {EventosPendientes, cfg.MaxEventosCola, bd.BDClientesOK};
}

void ColaEventos::RecuentaEventos() {
    EventosPendientes = ContarEventosPendientes();
    ActualizaContadorEventos();
}

std::optional<ColaEventos::EventoPendiente> ColaEventos::SiguienteEvento() {
    if (!bd.BDClientesOK)
        throw ErrorBD("base local no disponible");
    QSqlQuery& q = Preparada(qSigEvento, "SELECT Id, Cuenta, Calificador, Evento, Particion, Zona, DatosSIA, "
                                         "ExtendidosSIA FROM Eventos WHERE Enviado=0 ORDER BY Prioridad, Id LIMIT 1");
    EjecutaPreparada(q);
    std::optional<EventoPendiente> ev;
    if (q.next())
        ev = EventoPendiente{q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString(),
                             q.value(3).toString(), q.value(4).toString(), q.value(5).toString(),
                             q.value(6).toString().toLatin1(), q.value(7).toString().toLatin1()};
    // finish() ends the statement so it holds no read state on the shared connection between
    // calls.
    q.finish();
    return ev;
}

void ColaEventos::SumaIntento(qint64 Id) {
    if (!bd.BDClientesOK)
        throw ErrorBD("base local no disponible");
    QSqlQuery& q = Preparada(qIntento, "UPDATE Eventos SET Intentos=Intentos+1 WHERE Id=:Id");
    q.bindValue(QStringLiteral(":Id"), Id);
    bd.EjecutaSinEspera(q);
}
