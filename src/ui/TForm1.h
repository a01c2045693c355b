#pragma once
#include <QMainWindow>
#include <functional>
#include <map>
#include <memory>

#include "ui/Kitt.h"
#include "base/Lampara.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class Receptor;
class Reloj;
class TFClientes;

// A round lamp of the window.
class Foco : public QWidget {
    Q_OBJECT
public:
    explicit Foco(QWidget* parent = nullptr);
    void Pon(Lampara l);
    Lampara Color() const { return color; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Lampara color = Lampara::Blanca;
};

// The scanner bar along the bottom edge of the header band.
class BarraKitt : public QWidget {
    Q_OBJECT
public:
    explicit BarraKitt(QWidget* parent = nullptr) : QWidget(parent) {}
    EstadoKitt estado;

protected:
    void paintEvent(QPaintEvent*) override;
};

// The main window: a view over the receiver's core objects.
class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    TForm1(Receptor& receptor, Reloj& reloj, const QString& carpeta);
    ~TForm1() override;

    // The session is ending or a termination signal arrived: close without asking.
    void CierraSinPreguntar();
    void Timer1Timer();
    void TimKittTimer();
    void RecortaMemoLog();
    void VaciaLote(const QStringList& lineas);
    // "Ver Clientes": current registry rows, then the communicators' window.
    void btnClientesClick();
    void TimGridTimer();
    void btnAplicarSurgardClick();
    void ActualizaEstres(int Porcentaje);
    int EstresNivel = -1; // colour level shown: 0 green, 1 yellow, 2 red

    bool SalidaSinPreguntar = false;
    quint64 TickReloj = 0;

    QLabel *Label4, *Label10, *Label11, *Label2, *lblServerProgram, *Label6, *Label7, *Label9, *Label3, *Label5,
        *Label1, *Label8, *Label17, *Reloj1;
    QLineEdit *Edit1, *Edit2, *Edit3, *Edit4, *Edit5, *Edit6;
    QPushButton *btnStart, *btnStop, *btnClientes, *btnClearMemo, *btnAplicarSurgard, *Button2;
    QCheckBox *CheckBox3, *CheckBox4;
    Foco *Shape1, *Shape2, *Shape3, *Shape4, *Shape5;
    QProgressBar* ProgressBar2;
    QWidget* PBEstres;
    QWidget* Panel1;
    QWidget* ProgressBar1; // the strip the scanner bar covers
    BarraKitt* KittFondo = nullptr;
    QGroupBox* GroupBox1;
    QPlainTextEdit* MemoLog;
    QTimer *Timer1, *TimKitt, *TimGrid;
    std::unique_ptr<TFClientes> FClientes;

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    // Display changes that may come with every frame are applied at most ten times a second.
    void Difiere(int clave, std::function<void()> aplica);
    void AplicaDiferidos();
    std::map<int, std::function<void()>> diferidos;
    QTimer* TimPantalla;

    void FormShow();
    bool FormCloseQuery();
    void FormClose();
    void CreaBarraKitt();

    Receptor& receptor;
    Reloj& reloj;
    QString carpeta;
    bool mostrado = false;
    bool cerrado = false;
};
