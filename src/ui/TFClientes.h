#pragma once
#include <QWidget>
#include <functional>

class ConsultaCuentas;
class Foco;
class QLabel;
class QLineEdit;
class QModelIndex;
class QPushButton;
class QTableView;
class QToolButton;
class Receptor;
class Reloj;
struct EstadoIONTCOM;

// "Clientes Registrados": the communicator registry, its export and deletion, and the commands
// to NTCOM communicators. A view over the receiver's registry and listener.
class TFClientes : public QWidget {
    Q_OBJECT
public:
    TFClientes(Receptor& receptor, Reloj& reloj, QWidget* principal);
    ~TFClientes() override;

    // Reloads the grid; keeps the selected communicator selected. Throws ErrorBD.
    void MuestraGrid();
    void ConfiguraColumnas();
    void HabilitaComandos(bool Habilitar);
    // An input/output report of an NTCOM communicator: the points it names.
    void ActualizaIONTCOM(const QString& Serie_PE, const EstadoIONTCOM& reporte);

    QLabel* Label1;
    QTableView* DBGrid1;
    ConsultaCuentas* FDQCuentas; // the receiver's, read through it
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

    Receptor& receptor;
    Reloj& reloj;
    QWidget* principal;
};
