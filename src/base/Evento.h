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
    QByteArray DatosSIA; // the panel's SIA data block exactly as sent, when it came as SIA data
    bool operator==(const Evento&) const = default;
};

// Short form of a Contact ID event for log lines: "E130 P01 Z005".
QString DescripcionCID(const QString& Calificador, const QString& CodEvento, const QString& Particion,
                       const QString& Zona);
inline QString DescripcionCID(const Evento& e) {
    return DescripcionCID(e.Calificador, e.CodEvento, e.Particion, e.Zona);
}
