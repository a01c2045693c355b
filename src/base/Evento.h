#pragma once
#include <QByteArray>
#include <QString>

// One alarm event as the queue stores it, from whichever producer.
struct Evento {
    QString Protocolo;   // tag of the source: "SIA", "NTCOM", "TEST"
    QString Cuenta;
    QString Serie;       // serial or MAC text of the source communicator
    QString IP;          // peer address of the source
    QString Calificador, CodEvento, Particion, Zona;  // Contact ID fields, as received
    QString Trama;       // the source text (the queue trims it and keeps 255 characters)
    // A SIA event that goes out as SIA: the piece of the panel's data block it carries, as sent,
    // and the frame's extended blocks ("[X...][Y...]"). Empty for a Contact ID event.
    QByteArray DatosSIA{}, ExtendidosSIA{};
    bool operator==(const Evento&) const = default;
};

// Short form of a Contact ID event for log lines: "E130 P01 Z005".
QString DescripcionCID(const QString& Calificador, const QString& CodEvento, const QString& Particion,
                       const QString& Zona);
// The same for any event; a SIA one reads "SIA " and its piece ("SIA Nri1/BA1234"), raw: the
// caller makes it printable.
QString DescripcionCID(const Evento& e);
