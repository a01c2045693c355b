#include "tramas/TramasSurgard.h"

#include "base/Texto.h"

namespace {

// Only exact "1"/"E", "3"/"R" and "6"/"P" mean something else; everything else is a new event.
char LetraCalificador(const QString& c) {
    if (c == QLatin1String("3") || c == QLatin1String("R"))
        return 'R';
    if (c == QLatin1String("6") || c == QLatin1String("P"))
        return 'P';
    return 'E';
}

}

QByteArray TramaSurgardCID(const QString& SurgardReceptora, const QString& SurgardLinea, const QString& Cuenta_PE,
                           const QString& Calificador, const QString& CodEvento, const QString& Particion,
                           const QString& Zona) {
    QByteArray t;
    t.reserve(23);
    t += '5';
    t += ABytes(SurgardReceptora);
    t += ABytes(SurgardLinea);
    t += " 18";
    t += ABytes(AjustaCampo(Cuenta_PE, 4));
    t += LetraCalificador(Calificador);
    t += ABytes(AjustaCampo(CodEvento, 3));
    t += ABytes(AjustaCampo(Particion, 2));
    t += ABytes(AjustaCampo(Zona, 3));
    t += SG_DC4;
    return t;
}

QByteArray TramaSurgardHeartbeat(const QString& SurgardReceptora) {
    QByteArray t;
    t.reserve(23);
    t += '1';
    t += ABytes(SurgardReceptora);
    t += "000";
    t += QByteArray(11, ' ');
    t += '@';
    t += QByteArray(4, ' ');
    t += SG_DC4;
    return t;
}

bool CuentaLarga(const QString& cuenta) { return RecortaControl(cuenta).size() > 4; }
