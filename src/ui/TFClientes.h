#pragma once
#include <QVariant>
#include <QWidget>
#include <functional>

class Foco;
class QLabel;
class QLineEdit;
class QModelIndex;
class QPushButton;
class QSqlQueryModel;
class QTableView;
class QToolButton;
class Receptor;

// A value of the registry as one CSV field, with its separator: always quoted, embedded quotes
// doubled, and a text that a spreadsheet would run as a formula ("=", "+", "-", "@", TAB, CR
// first) opened by an apostrophe.
QString CampoCSV(const QVariant& valor);

// "Clientes Registrados": the communicator registry, its export and deletion, and the commands
// to NTCOM communicators. A view over the receiver's registry and listener.
class TFClientes : public QWidget {
    Q_OBJECT
public:
    TFClientes(Receptor& receptor, QWidget* principal);
    ~TFClientes() override;

    // Reloads the grid; keeps the selected communicator selected. Throws ErrorBD.
    void MuestraGrid();
    void ConfiguraColumnas();
    // Writes the whole data set; false with the reason when the file could not be written.
    static bool SaveAsCSV(const QString& myFileName, QSqlQueryModel& myDataSet, QString& error);
    void HabilitaComandos(bool Habilitar);
    // An input/output report of an NTCOM communicator.
    void ActualizaIONTCOM(const QString& Serie_PE, const QString& Valor11);
    // Lets the database close: the grid keeps no statement on it.
    void LiberaConsulta();

    QLabel* Label1;
    QTableView* DBGrid1;
    QSqlQueryModel* FDQCuentas;
    QPushButton *Button4, *Button2, *Button8, *Button9, *Button5, *Button6;
    QToolButton* SpeedButton1;
    QLineEdit *Edit1, *Edit4, *Edit2, *Edit3, *LabeledEdit1, *LabeledEdit3;
    Foco *Shape1, *Shape2, *Shape3, *Shape4;
    QLabel *Label2, *Label3, *Label4, *Label5;

    // The save dialog: given the initial folder and the proposed name, the chosen path or "".
    std::function<QString(const QString& carpeta, const QString& propuesto)> PideArchivo;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void Coloca();
    void ApagaLamparas();
    void DBGrid1CellClick(const QModelIndex& indice);
    void Button2Click();
    void Button4Click();
    void Comando(int comando);
    QString Campo(int fila, const char* nombre) const;

    Receptor& receptor;
    QWidget* principal;
};
