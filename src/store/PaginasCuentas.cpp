/*
 * Serves paged, filtered and sorted views of the Cuentas registry, plus a lookup of the oldest
 * unsent event. LeePaginaCuentas first counts the matching rows to clamp the page number, then
 * reuses the same query object for the page itself. The sort column is chosen only from the fixed
 * name list, and filter text is bound as an escaped LIKE pattern on Cuenta or Serie.
 */
#include "store/PaginasCuentas.h"

#include <QSqlQuery>
#include <QSqlError>

#include "store/BaseDatos.h"

const QStringList& PeticionCuentas::Columnas() {
    static const QStringList columnas{QStringLiteral("No"),       QStringLiteral("Protocolo"), QStringLiteral("Serie"),
                                      QStringLiteral("Cuenta"),   QStringLiteral("FechaCom"),  QStringLiteral("HoraCom"),
                                      QStringLiteral("Activo"),   QStringLiteral("IP"),        QStringLiteral("Puerto"),
                                      QStringLiteral("SocketID"), QStringLiteral("Desconectado")};
    return columnas;
}

namespace {
// LIKE pattern that matches the text anywhere, with the pattern's own characters escaped.
QString Patron(const QString& texto) {
    // Backslashes are escaped first, so the escapes added for % and _ are not doubled. Example:
    // a_1% becomes %a\_1\%%.
    QString p = texto;
    p.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    p.replace(QLatin1Char('%'), QStringLiteral("\\%"));
    p.replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return QLatin1Char('%') + p + QLatin1Char('%');
}

void Prepara(QSqlQuery& q, const QString& sql) {
    if (!q.prepare(sql))
        throw ErrorBD(TextoErrorBD(q.lastError()).toStdString());
}
}

PaginaCuentas LeePaginaCuentas(BaseDatos& bd, PeticionCuentas c) {
    PaginaCuentas r;
    const QStringList& columnas = PeticionCuentas::Columnas();
    const qsizetype i = columnas.indexOf(c.Orden);
    // An unknown or empty column name falls back to sorting by No.
    r.Orden = i >= 0 ? columnas.at(i) : QStringLiteral("No");
    r.Descendente = c.Descendente;
    c.PorPagina = qBound(1, c.PorPagina, PeticionCuentas::MAX_POR_PAGINA);
    // The filter is trimmed and cut to MAX_FILTRO characters. A blank filter drops the WHERE
    // clause entirely.
    const QString filtro = c.Filtro.trimmed().left(PeticionCuentas::MAX_FILTRO);

    const QString donde =
        filtro.isEmpty() ? QString() : QStringLiteral(" WHERE Cuenta LIKE :F ESCAPE '\\' OR Serie LIKE :F ESCAPE '\\'");
    QSqlQuery q(bd.Conexion());
    q.setForwardOnly(true);
    Prepara(q, QStringLiteral("SELECT COUNT(*) FROM Cuentas") + donde);
    if (!filtro.isEmpty())
        q.bindValue(QStringLiteral(":F"), Patron(filtro));
    EjecutaPreparada(q);
    // Total is counted before the page is chosen, so a page number past the end lands on the last
    // page.
    r.Total = q.next() ? q.value(0).toInt() : 0;
    q.finish();

    // This is a ceiling division with at least one page. Examples: Total 0 gives 1 page, and Total
    // 101 at 50 per page gives 3.
    r.Paginas = qMax(1, (r.Total + c.PorPagina - 1) / c.PorPagina);
    r.Pagina = qBound(1, c.Pagina, r.Paginas);
    // The sort column is one of the fixed names above, never the caller's text; rowid breaks ties
    // so that pages do not overlap.
    const QString sentido = c.Descendente ? QStringLiteral(" DESC") : QStringLiteral(" ASC");
    Prepara(q, QStringLiteral("SELECT No, Protocolo, Serie, Cuenta, FechaCom, HoraCom, Activo, IP, Puerto, SocketID, "
                              "Desconectado FROM Cuentas") +
                   donde + QStringLiteral(" ORDER BY ") + r.Orden + sentido + QStringLiteral(", rowid") + sentido +
                   QStringLiteral(" LIMIT :L OFFSET :O"));
    if (!filtro.isEmpty())
        q.bindValue(QStringLiteral(":F"), Patron(filtro));
    q.bindValue(QStringLiteral(":L"), c.PorPagina);
    // The offset is worked out in 64 bits. Example: page 3 at 50 per page skips 100 rows.
    q.bindValue(QStringLiteral(":O"), qint64(r.Pagina - 1) * c.PorPagina);
    EjecutaPreparada(q);
    while (q.next()) {
        FilaCuenta f;
        f.No = q.value(0).toLongLong();
        f.Protocolo = q.value(1).toString();
        f.Serie = q.value(2).toString();
        f.Cuenta = q.value(3).toString();
        f.FechaCom = q.value(4).toString();
        f.HoraCom = q.value(5).toString();
        f.Activo = q.value(6).toString();
        f.IP = q.value(7).toString();
        f.Puerto = q.value(8).toInt();
        f.SocketID = q.value(9).toLongLong();
        f.Desconectado = q.value(10).toInt();
        r.Filas.append(f);
    }
    return r;
}

PendienteAntiguo LeePendienteMasAntiguo(BaseDatos& bd) {
    // This picks the oldest pending row by Id alone, whatever its priority, unlike
    // SiguienteEvento.
    QSqlQuery& q = bd.Preparada(QStringLiteral("SELECT Id, FechaHora FROM Eventos WHERE Enviado=0 ORDER BY Id LIMIT 1"));
    EjecutaPreparada(q);
    PendienteAntiguo p;
    if (q.next()) {
        p.Id = q.value(0).toLongLong();
        p.FechaHora = q.value(1).toString();
    }
    q.finish();
    // With no pending event, p keeps its default-constructed values.
    return p;
}
