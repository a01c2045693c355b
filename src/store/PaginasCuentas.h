#pragma once
#include <QList>
#include <QString>
#include <QStringList>

class BaseDatos;

// One page of the registry as a browser asks for it: an optional filter on the account or the
// serial, one sort column out of a fixed list, and a page number.
struct PeticionCuentas {
    QString Filtro;
    QString Orden = QStringLiteral("No");
    bool Descendente = false;
    int Pagina = 1;
    int PorPagina = 50;

    static constexpr int MAX_POR_PAGINA = 500;
    static constexpr int MAX_FILTRO = 40;
    // The columns a page may be sorted by; anything else sorts by No.
    static const QStringList& Columnas();
};

struct FilaCuenta {
    qint64 No = 0;
    QString Protocolo, Serie, Cuenta, FechaCom, HoraCom, Activo, IP;
    int Puerto = 0;
    qint64 SocketID = 0;
    int Desconectado = 0;
};

struct PaginaCuentas {
    QList<FilaCuenta> Filas;
    int Total = 0;   // rows that pass the filter
    int Pagina = 1;  // the page actually read, after clamping
    int Paginas = 1;
    QString Orden;   // the sort column actually used
    bool Descendente = false;
};

// Reads one page with bound parameters; the sort column comes from the fixed list only.
// Throws ErrorBD.
PaginaCuentas LeePaginaCuentas(BaseDatos& bd, PeticionCuentas consulta);

// The oldest pending event by Id (the order they were stored in): its Id and its stored date
// text, or Id 0 when none is pending. Uses the queue's index. Throws ErrorBD.
struct PendienteAntiguo {
    qint64 Id = 0;
    QString FechaHora;
};
PendienteAntiguo LeePendienteMasAntiguo(BaseDatos& bd);
