#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

#include "web/FuenteWeb.h"

// The Prometheus text exposition of the state.
QByteArray TextoMetricas(const EstadoWeb& e);
// The same state as JSON, with the settings in force and the version.
QByteArray JsonEstado(const EstadoWeb& e);

// What the page shows besides the state.
struct DatosPagina {
    QStringList Lineas;           // last log lines, raw
    PeticionCuentas Consulta;     // as asked, for the links
    PaginaCuentas Cuentas;
    QString ErrorCuentas;         // set when the registry could not be read
    QString Hora;                 // the receiver's local time, as shown
};
// The status page, in Spanish like the window, every text HTML-escaped.
QByteArray PaginaEstado(const EstadoWeb& e, const DatosPagina& d);
// The page's one inline script, so that its hash can go in the content policy.
const QByteArray& GuionPagina();
