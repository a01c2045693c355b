#pragma once
#include <QSqlQueryModel>
#include <QString>
#include <QVariant>

class BaseDatos;

// A value of the registry as one CSV field, with its separator: always quoted, embedded quotes
// doubled, and a text that a spreadsheet would run as a formula ("=", "+", "-", "@", TAB, CR
// first) opened by an apostrophe.
QString CampoCSV(const QVariant& valor);

// The registry table Cuentas as the communicators' grid shows it: its statement, read to the end,
// and its export.
class ConsultaCuentas : public QSqlQueryModel {
    Q_OBJECT
public:
    using QSqlQueryModel::QSqlQueryModel;

    // Runs the grid's statement on the receiver's connection and reads every row. Throws ErrorBD.
    void Lee(BaseDatos& bd);
    // Lets the database close: no statement stays on it.
    void Libera() { clear(); }
    // A field of a row by its column name; empty outside the rows.
    QString Campo(int fila, const char* nombre) const;
    // The first row whose Serie is exactly `serie`, -1 when none is.
    int FilaDeSerie(const QString& serie) const;

    // Writes the whole data set; false with the reason when the file could not be written.
    static bool SaveAsCSV(const QString& myFileName, QSqlQueryModel& myDataSet, QString& error);
};
