/*
 * Builds the short text a log line shows for an event: a SIA event by its data piece, any other by
 * its Contact ID fields with the qualifier turned into a letter.
 */
#include "base/Evento.h"

QString DescripcionCID(const QString& Calificador, const QString& CodEvento, const QString& Particion,
                       const QString& Zona) {
    QString letra = Calificador;
    // Qualifier "1" reads E, "3" reads R and "6" reads S; any other value is used as it stands.
    // For example, ("1", "130", "01", "005") gives "E130 P01 Z005".
    if (Calificador == QLatin1String("1"))
        letra = QStringLiteral("E");
    else if (Calificador == QLatin1String("3"))
        letra = QStringLiteral("R");
    else if (Calificador == QLatin1String("6"))
        letra = QStringLiteral("S");
    return letra + CodEvento + QStringLiteral(" P") + Particion + QStringLiteral(" Z") + Zona;
}

QString DescripcionCID(const Evento& e) {
    // A SIA data piece wins over the Contact ID fields, even when those fields are filled.
    if (!e.DatosSIA.isEmpty())
        return QStringLiteral("SIA ") + QString::fromLatin1(e.DatosSIA);
    return DescripcionCID(e.Calificador, e.CodEvento, e.Particion, e.Zona);
}
