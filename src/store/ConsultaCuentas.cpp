/*
 * Reads the Cuentas registry into a query model for the communicators' grid, finds rows by Serie,
 * and exports any fully fetched model to CSV. Lee runs the statement on the shared connection and
 * drains every row before checking for errors. SaveAsCSV builds the whole text in memory, then
 * writes it through QSaveFile.
 */
#include "store/ConsultaCuentas.h"

#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include "store/BaseDatos.h"

namespace {
const char* const SQL_CUENTAS = "Select No, Protocolo, Serie, Cuenta, FechaCom, HoraCom, Activo, IP, Puerto, SocketID,"
                                " Desconectado from Cuentas order by No";
}

QString CampoCSV(const QVariant& valor) {
    QString t = valor.isNull() ? QString() : valor.toString();
    // Only string values get the apostrophe, so a number such as -5 is written as is. Example: the
    // text =1+1 becomes "'=1+1",.
    if (valor.typeId() == QMetaType::QString && !t.isEmpty() && QStringLiteral("=+-@\t\r").contains(t.front()))
        t.prepend(QLatin1Char('\''));
    // Embedded quotes are doubled: a"b becomes "a""b",. Every field ends with a comma, including
    // the last one in a row.
    t.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + t + QStringLiteral("\",");
}

void ConsultaCuentas::Lee(BaseDatos& bd) {
    setQuery(QSqlQuery(QString::fromLatin1(SQL_CUENTAS), bd.Conexion()));
    // Read to the end: a half-read statement keeps its snapshot open on the shared connection.
    while (canFetchMore())
        fetchMore();
    if (lastError().isValid())
        throw ErrorBD(TextoErrorBD(lastError()).toStdString());
}

QString ConsultaCuentas::Campo(int fila, const char* nombre) const {
    // Outside the rows, record() is empty, so the value is null and the text is empty.
    return record(fila).value(QLatin1String(nombre)).toString();
}

int ConsultaCuentas::FilaDeSerie(const QString& serie) const {
    for (int i = 0; i < rowCount(); ++i)
        if (Campo(i, "Serie") == serie)
            return i;
    return -1;
}

bool ConsultaCuentas::SaveAsCSV(const QString& myFileName, QSqlQueryModel& myDataSet, QString& error) {
    // Without fetching everything first, rowCount() would cover only the rows loaded so far.
    while (myDataSet.canFetchMore())
        myDataSet.fetchMore();
    const QSqlRecord campos = myDataSet.record();
    QString texto;
    for (int i = 0; i < campos.count(); ++i)
        texto += CampoCSV(campos.fieldName(i));
    texto += QStringLiteral("\r\n");
    for (int fila = 0; fila < myDataSet.rowCount(); ++fila) {
        const QSqlRecord r = myDataSet.record(fila);
        for (int i = 0; i < r.count(); ++i)
            texto += CampoCSV(r.value(i));
        texto += QStringLiteral("\r\n");
    }
    // A failed export never leaves half a file in the target's place.
    QSaveFile archivo(myFileName);
    // toLatin1 writes characters outside Latin-1 as '?'. commit() replaces the target only once
    // all the data is written.
    if (!archivo.open(QIODevice::WriteOnly) || archivo.write(texto.toLatin1()) < 0 || !archivo.commit()) {
        error = archivo.errorString();
        return false;
    }
    return true;
}
