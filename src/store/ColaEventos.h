#pragma once
#include "base/Evento.h"

#include <QList>
#include <QObject>
#include <QSqlQuery>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

class BaseDatos;
class Configuracion;
class RegistroLog;
class Reloj;

// What the queue shows: the events waiting, the capacity, and whether the database is there.
struct EstadoCola {
    int pendientes = 0;
    int capacidad = 0;
    bool disponible = false;
    bool operator==(const EstadoCola&) const = default;
};

// The event line of the operator log, with the number of events waiting; the caller makes
// received pieces printable.
QString muestradatos(const QString& usuario, const QString& desceven, const QString& RECEPTORA,
                     const QString& idtelefono, int EventosPendientes);

// The persistent queue of events for the monitoring software (table Eventos) and its pending count.
class ColaEventos : public QObject {
    Q_OBJECT
public:
    ColaEventos(BaseDatos& bd, const Configuracion& cfg, RegistroLog& log, Reloj& reloj);
    ~ColaEventos() override;

    // Room for n more events: waiting supervision events, the oldest first, make way; an event a
    // communicator was acknowledged for never does. False when there is no room (the lamp is red
    // and a line under a budget says so): the caller then stores nothing and answers nothing, and
    // the communicator sends again. `que` names the refused events in that line. Never throws.
    bool HazLugar(int n, const QString& que);
    // The last attempt to store found no room (rather than a database error).
    bool SinLugar() const { return sinLugar; }
    // Stores one event on its own; its id, or 0 when it was lost. Never throws.
    qint64 GuardaEvento(const Evento& e);
    // Stores all of a frame's events, or none of them, in the transaction the database keeps
    // open for this turn of the loop; they are durable once that commits (ConfirmaEventos).
    // The number of the transaction that holds them, or 0 when none was stored. Never throws.
    quint64 GuardaEventos(const QList<Evento>& eventos);
    // Commits the turn's transaction. False when transaction `lote` did not commit: its events
    // are gone and must not be acknowledged.
    bool ConfirmaEventos(quint64 lote);
    void MarcaEventoEnviado(qint64 IdEvento);
    void PurgaEventosEnviados();
    int ContarEventosPendientes();
    void ActualizaContadorEventos();
    void RecuentaEventos();
    EstadoCola Estado() const;

    int EventosPendientes = 0;
    // Since the start: events stored, events the monitoring software acknowledged, and events
    // that could not be stored (no database, no room, a failed insert or a failed commit). A
    // frame's events count once their batch is closed (ConfirmaEventos).
    quint64 Guardados = 0, Entregados = 0, NoGuardados = 0;

    struct EventoPendiente {
        qint64 Id;
        QString Cuenta, Calificador, Evento, Particion, Zona;
        QByteArray DatosSIA, ExtendidosSIA; // a SIA event that goes out as SIA (see Evento)
    };
    // The next event to deliver, by (Prioridad, Id). Throws ErrorBD.
    std::optional<EventoPendiente> SiguienteEvento();
    // Throws ErrorBD.
    void SumaIntento(qint64 Id);
    // Must run before the connection closes.
    void LiberaConsultas();

signals:
    void estado(const EstadoCola& estado);
    // An event was stored: the output link has work.
    void eventoGuardado();

private:
    // Makes room and inserts; throws ErrorBD.
    qint64 Inserta(const Evento& e);
    QSqlQuery& Preparada(std::unique_ptr<QSqlQuery>& q, const char* sql);
    // HazLugar's work; throws ErrorBD.
    bool Lugar(int n, const QString& que);
    // Full-queue lines: the first of each kind in a window, then one summary.
    enum { AVISO_DESCARTE, AVISO_RECHAZO };
    void Avisa(int tipo, const QString& linea);
    void RevisaAvisos();

    BaseDatos& bd;
    const Configuracion& cfg;
    RegistroLog& log;
    Reloj& reloj;

    quint64 generacion = 0;
    bool sinLugar = false;
    QList<std::pair<quint64, quint64>> porConfirmar; // batch, events stored in it; uncounted yet
    quint64 avisoIni = 0;
    int avisos[2] = {}, ocultos[2] = {};
    std::unique_ptr<QSqlQuery> qInserta, qSigEvento, qIntento, qMarca;
};
