/*
 * Builds the "Clientes Registrados" window over the receiver's account model: a grid of
 * communicators, export and delete buttons, and an NTCOM command panel with four lamps. Clicking a
 * row fills the identifier and socket boxes. The output and input buttons are enabled only for
 * NTCOM rows whose series is longer than 7 characters. Commands go to receptor.EnviaComando,
 * addressed by the identifier box's text. ActualizaIONTCOM lights the lamps only for the
 * communicator named in that box, or for any when it is empty. Each show places the window under
 * the main one, resets the panel and reloads the grid.
 */
#include "ui/TFClientes.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QStandardPaths>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/Presentacion.h"
#include "app/Receptor.h"
#include "base/Reloj.h"
#include "ui/TForm1.h"

namespace {
struct Columna {
    const char* titulo;
    int ancho;
};
// Entry i titles and sizes model column i, so the order must follow the model's columns.
const Columna COLUMNAS[] = {{"No.", 40},     {"Protocolo", 60}, {"Serie / MAC", 120}, {"Cuenta", 60},
                            {"Fecha", 90},   {"Hora", 70},      {"Activo", 45},       {"Ip", 200},
                            {"Puerto", 60},  {"Soket", 70},     {"700 enviado (1=Si)", 110}};

// The validator is parented to the box, so it goes with it; with "[0-9]?" and length 1, the box
// holds one digit or nothing.
QLineEdit* CajaDigitos(const QString& patron, int largo) {
    auto* e = new QLineEdit;
    e->setMaxLength(largo);
    e->setValidator(new QRegularExpressionValidator(QRegularExpression(patron), e));
    return e;
}
}

TFClientes::TFClientes(Receptor& r, Reloj& rl, QWidget* p)
    : QWidget(nullptr, Qt::Window), receptor(r), reloj(rl), principal(p) {
    setWindowTitle(QStringLiteral("Clientes Registrados"));
    resize(1050, 480);
    auto* v = new QVBoxLayout(this);

    Label1 = new QLabel(QStringLiteral("Registros :"));
    QFont f = Label1->font();
    f.setBold(true);
    f.setItalic(true);
    Label1->setFont(f);
    Label1->setStyleSheet(QStringLiteral("color: blue"));
    v->addWidget(Label1);

    // The model belongs to the receiver; this window only points at it, and LeeCuentas refills it.
    FDQCuentas = &receptor.Cuentas();
    DBGrid1 = new QTableView;
    DBGrid1->setModel(FDQCuentas);
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid1->verticalHeader()->setVisible(false);
    DBGrid1->verticalHeader()->setDefaultSectionSize(20);
    v->addWidget(DBGrid1, 1);

    auto* filaBotones = new QHBoxLayout;
    Button4 = new QPushButton(QStringLiteral("Borrar Registros"));
    Button2 = new QPushButton(QStringLiteral("Exportar Registros"));
    filaBotones->addWidget(Button4);
    filaBotones->addWidget(Button2);
    filaBotones->addSpacing(20);
    filaBotones->addWidget(new QLabel(QStringLiteral("Identificador")));
    Edit1 = new QLineEdit;
    Edit1->setFixedWidth(150);
    filaBotones->addWidget(Edit1);
    filaBotones->addWidget(new QLabel(QStringLiteral("Socket")));
    Edit4 = new QLineEdit;
    Edit4->setReadOnly(true);
    Edit4->setFixedWidth(70);
    filaBotones->addWidget(Edit4);
    filaBotones->addStretch();
    v->addLayout(filaBotones);

    auto* rejilla = new QGridLayout;
    Button8 = new QPushButton(QStringLiteral("Comando Salida 1"));
    Button9 = new QPushButton(QStringLiteral("Comando Salida 2"));
    // Output boxes may be left empty; Comando writes "0" back into an empty one before sending.
    Edit2 = CajaDigitos(QStringLiteral("[0-9]?"), 1);
    Edit3 = CajaDigitos(QStringLiteral("[0-9]?"), 1);
    Shape1 = new Foco;
    Shape2 = new Foco;
    Label4 = new QLabel(QStringLiteral("0- apaga, 1- enciende, 2 a 9 temporizado"));
    Label5 = new QLabel(QStringLiteral("0- apaga, 1- enciende, 2 a 9 temporizado"));
    Button5 = new QPushButton(QStringLiteral("Estado IN 1"));
    Button6 = new QPushButton(QStringLiteral("Estado IN 2"));
    Shape3 = new Foco;
    Shape4 = new Foco;
    Label2 = new QLabel(QStringLiteral("Desconocido"));
    Label3 = new QLabel(QStringLiteral("Desconocido"));
    for (QLineEdit* e : {Edit2, Edit3})
        e->setFixedWidth(30);
    int fila = 0;
    // Rows 0 and 1 carry the output commands and rows 2 and 3 the input queries, which leave
    // column 1 empty.
    for (auto [boton, caja, foco, ayuda] : {std::tuple{Button8, Edit2, Shape1, Label4}, std::tuple{Button9, Edit3, Shape2, Label5}}) {
        rejilla->addWidget(boton, fila, 0);
        rejilla->addWidget(caja, fila, 1);
        rejilla->addWidget(foco, fila, 2);
        rejilla->addWidget(ayuda, fila, 3);
        ++fila;
    }
    for (auto [boton, foco, texto] : {std::tuple{Button5, Shape3, Label2}, std::tuple{Button6, Shape4, Label3}}) {
        rejilla->addWidget(boton, fila, 0);
        rejilla->addWidget(foco, fila, 2);
        rejilla->addWidget(texto, fila, 3);
        ++fila;
    }
    SpeedButton1 = new QToolButton;
    SpeedButton1->setText(QStringLiteral("Armar"));
    SpeedButton1->setAutoRaise(true);
    SpeedButton1->setToolTip(QStringLiteral("Armar"));
    SpeedButton1->setFixedSize(56, 28);
    // The keypad code takes up to 16 digits and the CSR sequence up to two hex digits, upper-cased
    // as typed.
    LabeledEdit1 = CajaDigitos(QStringLiteral("[0-9]*"), 16);
    LabeledEdit1->setPlaceholderText(QStringLiteral("1234"));
    LabeledEdit1->setFixedWidth(90);
    LabeledEdit3 = CajaDigitos(QStringLiteral("[0-9A-Fa-f]{0,2}"), 2);
    LabeledEdit3->setFixedWidth(40);
    auto* teclado = new QGridLayout;
    teclado->addWidget(new QLabel(QStringLiteral("COMANDO / CODIGO")), 0, 0);
    teclado->addWidget(new QLabel(QStringLiteral("SECUENCIA CSR")), 0, 1);
    teclado->addWidget(LabeledEdit1, 1, 0);
    teclado->addWidget(LabeledEdit3, 1, 1);
    teclado->addWidget(SpeedButton1, 1, 2);
    // The keypad block spans rows 0 and 1 in column 5; column 4 stretches, so the block sits at
    // the right.
    rejilla->addLayout(teclado, 0, 5, 2, 1);
    rejilla->setColumnStretch(4, 1);
    v->addLayout(rejilla);

    for (Foco* s : {Shape1, Shape2, Shape3, Shape4})
        s->Pon(Lampara::Negra);
    Edit2->setText(QStringLiteral("0"));
    Edit3->setText(QStringLiteral("0"));
    // Commands stay disabled until a row is clicked or an identifier is typed.
    HabilitaComandos(false);

    // Button2Click calls this with the Documents folder and a proposed name; it returns an empty
    // string when the dialog is cancelled or nothing is chosen.
    PideArchivo = [this](const QString& carpeta, const QString& propuesto) {
        QFileDialog d(this, QString(), carpeta + propuesto, QStringLiteral("CSV files only (*.csv)"));
        d.setAcceptMode(QFileDialog::AcceptSave);
        d.setDefaultSuffix(QStringLiteral("csv"));
        return d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty() ? d.selectedFiles().first() : QString();
    };

    connect(DBGrid1, &QTableView::clicked, this, &TFClientes::DBGrid1CellClick);
    connect(Edit1, &QLineEdit::textChanged, this, [this](const QString& t) {
        // A typed identifier enables commands on length alone (8 characters or more), without the
        // NTCOM check a row click makes.
        HabilitaComandos(t.size() > 7);
        // The lamps showed the communicator the box named before.
        ApagaLamparas();
    });
    connect(LabeledEdit3, &QLineEdit::textEdited, this, [this](const QString& t) {
        // setText does not emit textEdited, so rewriting the text here does not call this handler
        // again.
        if (t != t.toUpper())
            LabeledEdit3->setText(t.toUpper());
    });
    connect(Button2, &QPushButton::clicked, this, &TFClientes::Button2Click);
    connect(Button4, &QPushButton::clicked, this, &TFClientes::Button4Click);
    connect(Button8, &QPushButton::clicked, this, [this] { Comando(int(ComandoNTCOM::Salida1)); });
    connect(Button9, &QPushButton::clicked, this, [this] { Comando(int(ComandoNTCOM::Salida2)); });
    connect(Button5, &QPushButton::clicked, this, [this] { Comando(int(ComandoNTCOM::Entrada1)); });
    connect(Button6, &QPushButton::clicked, this, [this] { Comando(int(ComandoNTCOM::Entrada2)); });
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { Comando(int(ComandoNTCOM::Teclado)); });
}

TFClientes::~TFClientes() = default;

void TFClientes::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    Coloca();
    ApagaLamparas();
    Edit1->clear();
    Edit4->clear();
    Edit2->setText(QStringLiteral("0"));
    Edit3->setText(QStringLiteral("0"));
    HabilitaComandos(false);
    ConfiguraColumnas();
    try {
        MuestraGrid();
    } catch (const std::exception& ex) {
        receptor.Log(QStringLiteral("Error refrescando clientes: ") + QString::fromStdString(ex.what()));
    }
    // The CSR sequence box is refilled from the receiver on every show, dropping any unsent edit.
    LabeledEdit3->setText(receptor.SecuenciaCSR());
}

// Puts the window just under the main window's frame. When the available area's bottom is less
// than 100 px below that top, it raises the window to end at the screen's bottom, but no higher
// than 0. Example: main bottom 1000 and area bottom 1079 make 1080 < 1100 true, so a 520-px frame
// goes to 560.
void TFClientes::Coloca() {
    if (!principal)
        return;
    const QRect m = principal->frameGeometry();
    int top = m.top() + m.height();
    const QScreen* pantalla = principal->screen();
    const QRect area = pantalla ? pantalla->availableGeometry() : QRect();
    if (area.isValid() && area.bottom() + 1 < top + 100)
        top = qMax(0, area.bottom() + 1 - frameGeometry().height());
    move(m.left(), top);
}

void TFClientes::ApagaLamparas() {
    for (Foco* s : {Shape1, Shape2, Shape3, Shape4})
        s->Pon(Lampara::Negra);
    Label2->setText(QStringLiteral("Desconocido"));
    Label3->setText(QStringLiteral("Desconocido"));
}

void TFClientes::ConfiguraColumnas() {
    // Runs over all 11 entries of COLUMNAS.
    for (int i = 0; i < int(std::size(COLUMNAS)); ++i) {
        FDQCuentas->setHeaderData(i, Qt::Horizontal, QString::fromUtf8(COLUMNAS[i].titulo));
        DBGrid1->setColumnWidth(i, COLUMNAS[i].ancho);
    }
}

void TFClientes::MuestraGrid() {
    if (!receptor.BaseDisponible()) {
        Label1->setText(QStringLiteral("Registros: (base local no disponible)"));
        return;
    }
    // The selected row's series is read before the reload, because rows may move or vanish.
    const QModelIndex actual = DBGrid1->currentIndex();
    const QString serie = actual.isValid() ? FDQCuentas->Campo(actual.row(), "Serie") : QString();

    DBGrid1->setUpdatesEnabled(false);
    // Updates come back on at any exit, including when LeeCuentas or ConfiguraColumnas throws.
    struct Reanuda {
        QWidget* w;
        ~Reanuda() { w->setUpdatesEnabled(true); }
    } reanuda{DBGrid1};
    receptor.LeeCuentas();
    // Titles and widths are set again after the reload.
    ConfiguraColumnas();

    const int fila = serie.isEmpty() ? -1 : FDQCuentas->FilaDeSerie(serie);
    // A series that is no longer present gives -1, and qMax turns it into row 0. With no previous
    // selection the column is -1 and becomes 0.
    if (FDQCuentas->rowCount() > 0)
        DBGrid1->setCurrentIndex(FDQCuentas->index(qMax(0, fila), qMax(0, actual.column())));
    Label1->setText(QStringLiteral("Registros: ") + QString::number(FDQCuentas->rowCount()));
}

void TFClientes::HabilitaComandos(bool Habilitar) {
    for (QPushButton* b : {Button5, Button6, Button8, Button9})
        b->setEnabled(Habilitar);
}

void TFClientes::DBGrid1CellClick(const QModelIndex& indice) {
    if (!indice.isValid())
        return;
    const int fila = indice.row();
    const QString serie = FDQCuentas->Campo(fila, "Serie");
    Edit1->setText(serie);
    Edit4->setText(FDQCuentas->Campo(fila, "SocketID"));
    // Here the row must be NTCOM and its series longer than 7 characters.
    HabilitaComandos(FDQCuentas->Campo(fila, "Protocolo") == QLatin1String("NTCOM") && serie.size() > 7);
    // The lamps were showing the previously selected communicator.
    ApagaLamparas();
}

void TFClientes::ActualizaIONTCOM(const QString& Serie_PE, const EstadoIONTCOM& e) {
    // An empty box follows any communicator.
    if (!Edit1->text().isEmpty() && Edit1->text() != Serie_PE)
        return;
    for (auto [estado, foco, texto] : {std::tuple{e.E1, Shape3, Label2}, std::tuple{e.E2, Shape4, Label3}})
        if (estado >= 0) {
            foco->Pon(LamparaEntradaNTCOM(estado));
            texto->setText(TextoEntradaNTCOM(estado));
        }
    for (auto [estado, foco] : {std::pair{e.S1, Shape1}, std::pair{e.S2, Shape2}})
        if (estado >= 0)
            foco->Pon(LamparaSalidaNTCOM(estado));
}

// Outputs send their box's digit, the keypad command sends the code box, and input queries send an
// empty dato. Every command also sends the CSR box's text and the identifier box's text as the
// target.
void TFClientes::Comando(int comando) {
    const auto c = ComandoNTCOM(comando);
    QString dato;
    if (c == ComandoNTCOM::Salida1 || c == ComandoNTCOM::Salida2) {
        QLineEdit* caja = c == ComandoNTCOM::Salida1 ? Edit2 : Edit3;
        if (caja->text().isEmpty())
            caja->setText(QStringLiteral("0"));
        dato = caja->text();
    } else if (c == ComandoNTCOM::Teclado) {
        dato = LabeledEdit1->text();
    }
    receptor.EnviaComando(Edit1->text(), c, dato, LabeledEdit3->text());
}

void TFClientes::Button2Click() {
    // The grid is hidden while the dialog is open and shown again on every path.
    DBGrid1->hide();
    const QString carpeta = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QLatin1Char('/');
    const QString propuesto =
        QStringLiteral("Exporta Clientes ") + reloj.ahora().toString(QStringLiteral("ddMMyy HHmm"));
    const QString nombre = PideArchivo(carpeta, propuesto);
    QString error;
    // An empty name means the dialog was cancelled, so nothing is exported and no message is
    // shown.
    if (!nombre.isEmpty() && !receptor.ExportaCuentas(nombre, error))
        QMessageBox::critical(this, QStringLiteral("Kestavo"),
                              QStringLiteral("No se pudo exportar a ") + nombre + QStringLiteral(": ") + error);
    DBGrid1->show();
}

void TFClientes::Button4Click() {
    try {
        // Counts come first so the question can state how many rows, and how many with a 700
        // event, would be deleted.
        const auto n = receptor.CuentaRegistros();
        QMessageBox caja(QMessageBox::Question, QStringLiteral("Kestavo"),
                         QStringLiteral("¿Borrar los %1 registros de comunicadores?\n\n%2 de ellos tienen un evento 700 "
                                        "(sin comunicación) enviado.")
                             .arg(n.filas)
                             .arg(n.con700),
                         QMessageBox::Yes | QMessageBox::No, this);
        caja.setDefaultButton(QMessageBox::No);
        // Answering No returns before the refresh below, so the grid is reloaded only after a
        // deletion or an error.
        if (caja.exec() != QMessageBox::Yes)
            return;
        receptor.BorraRegistros();
    } catch (const std::exception& e) {
        QMessageBox::critical(this, QStringLiteral("Kestavo"),
                              QStringLiteral("Error borrando registros: ") + QString::fromStdString(e.what()));
    }
    // A separate try keeps a refresh failure out of the deletion's error box; it is only logged.
    try {
        MuestraGrid();
    } catch (const std::exception& e) {
        receptor.Log(QStringLiteral("Error refrescando clientes: ") + QString::fromStdString(e.what()));
    }
}
