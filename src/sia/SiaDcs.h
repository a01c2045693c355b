#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>

// SIA-DCS data blocks as panels send them inside SIA DC-09 frames: an optional "N" (new
// event), then events and modifiers separated by "/" ("ri1/BA001/ti10:30/BR001"), each event
// optionally followed by a name ("^HALL^", "*\"HALL PIR\"NM") and by text records
// ("|AHALL PIR"). Pure functions; the block is the text after the data block's "#account|".

// One Contact ID event as the queue stores it.
struct CamposCID {
    QString Calificador, CodEvento, Particion, Zona;
    bool operator==(const CamposCID&) const = default;
};

// One event of a block.
struct EventoSia {
    QByteArray codigo;  // two letters, "BA"
    QByteArray numero;  // the digits after the code as sent (zone, user, ...), may be empty
    QByteArray area;    // value of the "ri" that applies to it, or empty
    // Where the event's own text sits in the block (its non-context modifiers, the code, the
    // number, names and text records), without the "/" around it.
    qsizetype inicio = 0, fin = 0;
    // Context modifiers ("da", "ti", "ri") in force when the event starts, as block text
    // ("ti10:30/ri1/"), so that a part starting at this event reads the same on its own.
    QByteArray contexto;
};

struct BloqueSia {
    bool nuevo = false;  // began with "N"
    QList<EventoSia> eventos;
};

// Reads a block; nullopt when it holds no event or its grammar cannot be read.
std::optional<BloqueSia> LeeBloqueSia(QByteArrayView bloque);

// The block as S-frame payloads of at most `limite` characters each: the block itself when it
// fits, else parts cut between events, each starting with the "N" and the context modifiers
// that apply to it. An event longer than the limit on its own is never cut: it goes whole.
QList<QByteArray> PartesBloqueSia(QByteArrayView bloque, const BloqueSia& b, qsizetype limite);

// What one event or group of events of a block becomes for the monitoring software: a Contact
// ID event, or a piece of the block to go in an "S" frame.
struct PiezaSia {
    std::optional<CamposCID> cid;
    QByteArray datos;  // S frame: the block or part of it, readable on its own
    bool operator==(const PiezaSia&) const = default;
};
// The block as the monitoring software gets it. As SIA (`comoCid` false): the block itself, or
// its parts when it is longer than `limite`. As Contact ID: each event with a Contact ID form
// becomes one, and the runs of events between them go as SIA parts, in the panel's order.
QList<PiezaSia> PiezasSia(QByteArrayView bloque, const BloqueSia& b, bool comoCid, qsizetype limite);

// Qualifier and Contact ID code of a two-letter SIA code from the code table, or nullopt when
// the code has no Contact ID equivalent.
std::optional<std::pair<char, QByteArray>> CodigoSiaACid(QByteArrayView sia);
// Every row of the code table: code, name, qualifier ('\0' when none) and Contact ID code.
struct FilaCodigoSia {
    QByteArray codigo, nombre;
    char calificador = '\0';
    QByteArray cid;
};
const QList<FilaCodigoSia>& TablaCodigosSia();

// The Contact ID form of an event: its code has an equivalent, its number fits a zone (up to
// 999) and its area a group (up to 99). Nullopt otherwise: the event can only travel as SIA.
std::optional<CamposCID> EventoSiaACid(const EventoSia& e);
