/*
 * Main window of the windowed mode: it lays out the server, database, queue, stress meter and
 * Sur-Gard panels, owns the clients window, and turns the receiver's signals into lamp, label and
 * console updates. The activity lamp, queue and Sur-Gard updates go through Difiere, which keeps
 * the latest update per key and applies them all on one 100 ms single-shot timer. Timer1 drives
 * the clock and the exit check each second, TimKitt animates the scanner strip every 25 ms, and
 * TimGrid refreshes a visible clients window every 3 s when the receiver asks for it. Closing asks
 * the operator unless SalidaSinPreguntar is set, and FormClose runs once.
 */
#include "ui/TForm1.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QFontMetrics>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QShortcut>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "app/Presentacion.h"
#include "app/Receptor.h"
#include "base/Carga.h"
#include "base/Reloj.h"
#include "ui/TFClientes.h"

namespace {
// The console is cut when it shows more than MEMO_MAX rows, leaving MEMO_QUEDAN.
constexpr int MEMO_MAX = 1000;
constexpr int MEMO_QUEDAN = 800;
// Color i paints KittHist[i]: the head at 0 is brightest and each trail lamp is darker.
const QColor KITT_COLORES[EstadoKitt::KITT_N] = {QColor(255, 0, 0), QColor(208, 0, 0), QColor(160, 0, 0),
                                                 QColor(112, 0, 0), QColor(72, 0, 0),  QColor(40, 0, 0)};
const QColor KITT_APAGADA(80, 0, 0);

// Blanca, and any value not listed, paints white.
QColor ColorDe(Lampara l) {
    switch (l) {
    case Lampara::Verde: return QColor(0, 128, 0);
    case Lampara::Lima: return QColor(0, 255, 0);
    case Lampara::Amarilla: return QColor(255, 255, 0);
    case Lampara::Roja: return QColor(255, 0, 0);
    case Lampara::Negra: return QColor(0, 0, 0);
    case Lampara::Blanca: break;
    }
    return QColor(255, 255, 255);
}

// The meter's caption, "Estrés" read from bottom to top.
class PaintBoxEstres : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QString texto = QStringLiteral("Estrés");
        const QFontMetrics fm(font());
        const int w = fm.horizontalAdvance(texto), h = fm.height();
        // Moves the origin to the bottom-left of the centred text box, and a -90° turn then makes
        // the text read upwards; with text width w and line height h the text ends up centred.
        p.translate((width() - h) / 2, (height() + w) / 2);
        p.rotate(-90);
        p.drawText(0, fm.ascent(), texto);
    }
};

QLabel* Etiqueta(const QString& texto, bool negrita = false) {
    auto* l = new QLabel(texto);
    if (negrita) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }
    return l;
}
}

Foco::Foco(QWidget* parent) : QWidget(parent) {
    setFixedSize(16, 16);
}

void Foco::Pon(Lampara l) {
    // Repaints only when the color changes, since signals may set the same lamp over and over.
    if (l == color)
        return;
    color = l;
    update();
}

void Foco::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::black);
    p.setBrush(ColorDe(color));
    p.drawEllipse(rect().adjusted(1, 1, -1, -1));
}

void BarraKitt::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    // A strip too narrow for one lamp stays plain black.
    if (!estado.dibujar)
        return;
    if (estado.activo) {
        // Lamp 0 is on top: paint the tail first.
        for (int i = EstadoKitt::KITT_N - 1; i >= 0; --i)
            p.fillRect(estado.KittHist[i], 0, estado.ancho, height(), KITT_COLORES[i]);
    } else {
        // At rest only one dim lamp is shown, at the position where the head stopped.
        p.fillRect(estado.KittPos, 0, estado.ancho, height(), KITT_APAGADA);
    }
}

TForm1::TForm1(Receptor& r, Reloj& rl, const QString& c) : receptor(r), reloj(rl), carpeta(c) {
    setWindowTitle(QStringLiteral("VEK - Virelion V1.2 V261018"));
    resize(748, 605);

    auto* central = new QWidget;
    auto* v = new QVBoxLayout(central);
    v->setContentsMargins(6, 4, 6, 4);

    Label4 = new QLabel(QStringLiteral("Virelion (SIA IP, NTCOM)"));
    Label4->setAlignment(Qt::AlignCenter);
    QFont ft = Label4->font();
    ft.setPixelSize(21);
    ft.setBold(true);
    ft.setItalic(true);
    Label4->setFont(ft);
    Label4->setStyleSheet(QStringLiteral("color: blue"));
    v->addWidget(Label4);

    Panel1 = new QWidget;
    Panel1->setFixedHeight(48);
    Panel1->setAutoFillBackground(true);
    Panel1->setStyleSheet(QStringLiteral("background: white"));
    auto* logo = new QLabel(QStringLiteral("KESTAVO"), Panel1);
    QFont fl = logo->font();
    fl.setPixelSize(26);
    fl.setBold(true);
    logo->setFont(fl);
    logo->setStyleSheet(QStringLiteral("color: #1a3c7a"));
    logo->setAlignment(Qt::AlignCenter);
    // 748 is only the first width; resizeEvent matches it to the panel afterwards.
    logo->setGeometry(0, 4, 748, 35);
    logo->setObjectName(QStringLiteral("logo"));
    // ProgressBar1 only holds the geometry of the strip at the panel's bottom; the scanner bar is
    // laid over it.
    ProgressBar1 = new QWidget(Panel1);
    v->addWidget(Panel1);

    auto* fila1 = new QHBoxLayout;
    Label10 = Etiqueta(QStringLiteral("Receptor:"), true);
    Label11 = Etiqueta(QString(), true);
    Label11->setStyleSheet(QStringLiteral("color: blue"));
    Label2 = Etiqueta(QStringLiteral("Client Connected : 0"), true);
    fila1->addWidget(Label10);
    fila1->addWidget(Label11);
    fila1->addSpacing(30);
    fila1->addWidget(Label2);
    fila1->addStretch();
    v->addLayout(fila1);

    auto* medio = new QHBoxLayout;
    auto* izq = new QVBoxLayout;
    lblServerProgram = Etiqueta(QStringLiteral("Servidor de Comunicadores protocolo SIA IP y NTCOM"), true);
    izq->addWidget(lblServerProgram);

    auto* filaServ = new QHBoxLayout;
    Shape2 = new Foco;
    Label6 = new QLabel(QStringLiteral("Servidor"));
    Edit1 = new QLineEdit;
    Edit1->setMaximumWidth(140);
    Label7 = new QLabel(QStringLiteral("Puerto"));
    Edit2 = new QLineEdit(QStringLiteral("7070"));
    Edit2->setMaximumWidth(60);
    // The port box takes 0 to 5 digits, and each change reaches the receiver as text through
    // CambiaPuertoServidor.
    Edit2->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), Edit2));
    // The casts give the initializer list one element type.
    for (QWidget* w : {static_cast<QWidget*>(Shape2), static_cast<QWidget*>(Label6), static_cast<QWidget*>(Edit1),
                       static_cast<QWidget*>(Label7), static_cast<QWidget*>(Edit2)})
        filaServ->addWidget(w);
    filaServ->addStretch();
    izq->addLayout(filaServ);
    Label9 = new QLabel(QStringLiteral("Protocolos: SIA + NTCOM (mismo puerto)"));
    izq->addWidget(Label9);

    auto* filaBotones = new QHBoxLayout;
    btnStart = new QPushButton(QStringLiteral("Start"));
    btnStop = new QPushButton(QStringLiteral("Stop"));
    btnClientes = new QPushButton(QStringLiteral("Ver Clientes"));
    // The button is hidden; Ctrl+Shift+C calls the same slot.
    btnClientes->setVisible(false);
    filaBotones->addWidget(btnStart);
    filaBotones->addWidget(btnStop);
    filaBotones->addWidget(btnClientes);
    filaBotones->addStretch();
    izq->addLayout(filaBotones);

    auto* filaBD = new QHBoxLayout;
    Shape3 = new Foco;
    Label3 = new QLabel(QStringLiteral("Base de datos local"));
    filaBD->addWidget(Shape3);
    filaBD->addWidget(Label3);
    filaBD->addStretch();
    izq->addLayout(filaBD);
    auto* filaCola = new QHBoxLayout;
    Shape4 = new Foco;
    Label5 = new QLabel(QStringLiteral("Eventos por enviar: 0 / 1000"));
    filaCola->addWidget(Shape4);
    filaCola->addWidget(Label5);
    filaCola->addStretch();
    izq->addLayout(filaCola);

    auto* filaConsola = new QHBoxLayout;
    Shape1 = new Foco;
    btnClearMemo = new QPushButton(QStringLiteral("Limpia Consola"));
    CheckBox4 = new QCheckBox(QStringLiteral("Mostrar pruebas de vida"));
    filaConsola->addWidget(Shape1);
    filaConsola->addWidget(btnClearMemo);
    filaConsola->addWidget(CheckBox4);
    filaConsola->addStretch();
    izq->addLayout(filaConsola);
    medio->addLayout(izq, 1);

    // The hidden label serves only as the source of the meter caption's font.
    Label1 = new QLabel(QStringLiteral("Estres"), this);
    Label1->setVisible(false);
    ProgressBar2 = new QProgressBar;
    ProgressBar2->setOrientation(Qt::Vertical);
    ProgressBar2->setFixedSize(18, 82);
    ProgressBar2->setRange(0, 100);
    ProgressBar2->setValue(0);
    ProgressBar2->setTextVisible(false);
    ProgressBar2->setToolTip(QStringLiteral("Estrés del programa: 0%"));
    PBEstres = new PaintBoxEstres;
    PBEstres->setFixedSize(16, 82);
    PBEstres->setFont(Label1->font());
    PBEstres->setToolTip(QStringLiteral("Medida de estrés del programa"));
    auto* medidor = new QHBoxLayout;
    medidor->setSpacing(2);
    medidor->addWidget(PBEstres, 0, Qt::AlignTop);
    medidor->addWidget(ProgressBar2, 0, Qt::AlignTop);
    medio->addLayout(medidor);
    // Sets the bar's first value and tooltip, and its color when the level differs from
    // EstresNivel.
    ActualizaEstres(0);

    GroupBox1 = new QGroupBox(QStringLiteral(" Salida receptora Surgard (1 cliente) "));
    auto* g = new QVBoxLayout(GroupBox1);
    auto* filaSg = new QHBoxLayout;
    Shape5 = new Foco;
    Shape5->Pon(Lampara::Roja);
    Label8 = Etiqueta(QStringLiteral("Detenido"), true);
    Label8->setStyleSheet(QStringLiteral("color: blue"));
    filaSg->addWidget(Shape5);
    filaSg->addWidget(Label8);
    filaSg->addStretch();
    g->addLayout(filaSg);
    auto* rejilla = new QGridLayout;
    Edit3 = new QLineEdit;
    Edit4 = new QLineEdit;
    Edit5 = new QLineEdit;
    Edit6 = new QLineEdit;
    // Widths are 24 + 9 per character: 42 for receiver (2), 51 for line (3), 69 for port (5) and
    // 60 for heartbeat (4); all take digits only.
    for (auto [e, largo] : {std::pair{Edit3, 2}, std::pair{Edit4, 3}, std::pair{Edit5, 5}, std::pair{Edit6, 4}}) {
        e->setMaxLength(largo);
        e->setFixedWidth(24 + 9 * largo);
        e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
    }
    Edit6->setToolTip(QStringLiteral("0 = sin heartbeat"));
    rejilla->addWidget(new QLabel(QStringLiteral("Puerto")), 0, 0);
    rejilla->addWidget(Edit5, 0, 1);
    rejilla->addWidget(new QLabel(QStringLiteral("Receptora (RR)")), 1, 0);
    rejilla->addWidget(Edit3, 1, 1);
    rejilla->addWidget(new QLabel(QStringLiteral("Línea (LLL)")), 1, 2);
    rejilla->addWidget(Edit4, 1, 3);
    rejilla->addWidget(new QLabel(QStringLiteral("Heartbeat (s)")), 2, 0);
    rejilla->addWidget(Edit6, 2, 1);
    CheckBox3 = new QCheckBox(QStringLiteral("Mostrar en el log"));
    rejilla->addWidget(CheckBox3, 2, 2, 1, 2);
    g->addLayout(rejilla);
    auto* filaAplicar = new QHBoxLayout;
    btnAplicarSurgard = new QPushButton(QStringLiteral("Aplicar"));
    Button2 = new QPushButton(QStringLiteral("Evento de prueba"));
    filaAplicar->addWidget(btnAplicarSurgard);
    filaAplicar->addWidget(Button2);
    filaAplicar->addStretch();
    g->addLayout(filaAplicar);
    Label17 = new QLabel(QStringLiteral("RR 01  LLL 001   Último heartbeat OK: --"));
    g->addWidget(Label17);
    medio->addWidget(GroupBox1);
    v->addLayout(medio);

    MemoLog = new QPlainTextEdit;
    MemoLog->setMinimumSize(300, 150);
    MemoLog->resize(729, 285);
    MemoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Every batch and cut would otherwise stay in the undo history for the whole run.
    MemoLog->setUndoRedoEnabled(false);
    v->addWidget(MemoLog, 1);
    setCentralWidget(central);

    auto* p0 = new QLabel;
    auto* p1 = new QLabel;
    Reloj1 = new QLabel;
    p0->setFixedWidth(200);
    p1->setFixedWidth(150);
    statusBar()->addWidget(p0);
    statusBar()->addWidget(p1);
    statusBar()->addWidget(Reloj1, 1);

    auto* archivo = menuBar()->addMenu(QStringLiteral("&Archivo"));
    // close() goes through closeEvent, so the exit question is asked.
    archivo->addAction(QStringLiteral("&Salir"), this, &QWidget::close);
    auto* ayuda = menuBar()->addMenu(QStringLiteral("A&yuda"));
    ayuda->addAction(QStringLiteral("A&cerca de ..."), this, [this] {
        QMessageBox::about(this, QStringLiteral("Acerca de Kestavo"),
                           QStringLiteral("Kestavo - receptora virtual de alarmas (SIA DC-09, NTCOM)\n"
                                          "Salida Sur-Gard System III\nVersión %1")
                               .arg(QStringLiteral(KESTAVO_VERSION)));
    });

    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    TimPantalla = new QTimer(this);
    TimPantalla->setInterval(100);
    // Single-shot, and started by Difiere only when idle, so pending updates apply at most 100 ms
    // after the first of them.
    TimPantalla->setSingleShot(true);
    connect(TimPantalla, &QTimer::timeout, this, &TForm1::AplicaDiferidos);
    TimKitt = new QTimer(this);
    TimKitt->setInterval(25);
    connect(TimKitt, &QTimer::timeout, this, &TForm1::TimKittTimer);

    TimGrid = new QTimer(this);
    TimGrid->setInterval(3000);
    connect(TimGrid, &QTimer::timeout, this, &TForm1::TimGridTimer);

    // The window is laid out hidden behind its hidden button; the shortcut is the operator's way in.
    FClientes = std::make_unique<TFClientes>(receptor, reloj, this);
    connect(btnClientes, &QPushButton::clicked, this, &TForm1::btnClientesClick);
    auto* atajo = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+C")), this);
    connect(atajo, &QShortcut::activated, this, &TForm1::btnClientesClick);

    btnStop->setEnabled(false);
    connect(&receptor, &Receptor::ActualizaIONTCOM, FClientes.get(), &TFClientes::ActualizaIONTCOM);
    // The CSR sequence box follows the receiver's changes as they happen, not only when the window
    // is shown.
    connect(&receptor, &Receptor::CambiaCSR, FClientes->LabeledEdit3, &QLineEdit::setText);
    connect(&receptor, &Receptor::estres, this, &TForm1::ActualizaEstres);
    connect(&receptor, &Receptor::mantenimiento, this, [this](quint64 ahora) {
        // Catches up the clock when Timer1 has fallen behind: a last tick at 10000 ms and ahora
        // 11600 give 1600 ≥ 1500, so it runs now.
        if (Timer1->isActive() && ahora - TickReloj >= 1500)
            Timer1Timer();
    });
    connect(btnStart, &QPushButton::clicked, &receptor, &Receptor::IniciaServidor);
    connect(btnStop, &QPushButton::clicked, &receptor, &Receptor::DetieneServidor);
    connect(Edit1, &QLineEdit::textChanged, &receptor, &Receptor::CambiaDireccionServidor);
    connect(Edit2, &QLineEdit::textChanged, &receptor, &Receptor::CambiaPuertoServidor);
    connect(&receptor, &Receptor::estadoServidor, this, [this](bool escucha) {
        Shape2->Pon(LamparaEstado(escucha));
        btnStart->setEnabled(!escucha);
        // Start and Stop follow the listening state the receiver reports, not the clicks.
        btnStop->setEnabled(escucha);
    });
    connect(&receptor, &Receptor::conexiones, this,
            [this](const ConteoConexiones& c) { Label2->setText(TextoConexiones(c)); });
    // The lamp changes once per display interval in which messages were accepted, however many.
    connect(&receptor, &Receptor::actividad, this, [this] {
        Difiere(0, [this] { Shape1->Pon(Shape1->Color() == Lampara::Verde ? Lampara::Blanca : Lampara::Verde); });
    });
    connect(&receptor, &Receptor::estadoBD, this, [this](bool disponible) { Shape3->Pon(LamparaEstado(disponible)); });
    connect(&receptor, &Receptor::recortaConsola, this, &TForm1::RecortaMemoLog);
    connect(&receptor, &Receptor::estadoCola, this, [this](const EstadoCola& e) {
        // The state is copied into the closure, so the latest one queued under key 1 is the one
        // shown.
        Difiere(1, [this, e] {
            Label5->setText(TextoCola(e));
            Shape4->Pon(LamparaCola(e));
        });
    });
    connect(&receptor, &Receptor::estadoSurgard, this, [this](const EstadoSurgard& e) {
        Difiere(2, [this, e] {
            Shape5->Pon(LamparaSurgard(e));
            Label8->setText(TextoEstadoSurgard(e));
            Label17->setText(TextoDetalleSurgard(e));
        });
    });
    connect(&receptor, &Receptor::lote, this, &TForm1::VaciaLote);
    // Direct lines are appended at once, without the batch's trim and scroll.
    connect(&receptor, &Receptor::directa, MemoLog, &QPlainTextEdit::appendPlainText);
    connect(btnClearMemo, &QPushButton::clicked, MemoLog, &QPlainTextEdit::clear);
    connect(CheckBox4, &QCheckBox::clicked, &receptor, &Receptor::GuardaMostrarPruebasVida);
    connect(btnAplicarSurgard, &QPushButton::clicked, this, &TForm1::btnAplicarSurgardClick);
    connect(Button2, &QPushButton::clicked, &receptor, &Receptor::EventoPruebaSurgard);
    connect(CheckBox3, &QCheckBox::clicked, &receptor, &Receptor::GuardaMostrarHB);
}

TForm1::~TForm1() = default;

// Keys 0, 1 and 2 each hold only the newest closure; a second call before the timer fires replaces
// the first. The timer is not restarted, so the delay counts from the first pending update.
void TForm1::Difiere(int clave, std::function<void()> aplica) {
    diferidos[clave] = std::move(aplica);
    if (!TimPantalla->isActive())
        TimPantalla->start();
}

void TForm1::AplicaDiferidos() {
    // The map is moved out before running, so a closure that calls Difiere lands in a fresh map
    // for the next round. clear() gives the moved-from map a known empty state.
    auto pendientes = std::move(diferidos);
    diferidos.clear();
    for (auto& [clave, aplica] : pendientes)
        aplica();
}

void TForm1::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    // FormShow runs on the first show only, not when the window is shown again.
    if (!mostrado) {
        mostrado = true;
        FormShow();
    }
}

void TForm1::FormShow() {
    // The receiver loads its configuration first, so Ajustes below holds it.
    receptor.FormShow(carpeta);
    const Configuracion& cfg = receptor.Ajustes();
    // These setText calls emit textChanged, which passes address and port to the receiver through
    // the connections made in the constructor.
    Edit1->setText(cfg.Servidor);
    Edit2->setText(cfg.Puerto);
    Edit3->setText(cfg.SurgardReceptora);
    Edit4->setText(cfg.SurgardLinea);
    Edit5->setText(cfg.SurgardPuerto);
    Edit6->setText(QString::number(cfg.HeartbeatSeg));
    // clicked() is not emitted for these, so setting the ticks writes nothing to the file.
    CheckBox3->setChecked(cfg.MostrarHB);
    CheckBox4->setChecked(cfg.MostrarPruebasVida);
    Label11->setText(cfg.SurgardReceptora + QStringLiteral("  Línea ") + cfg.SurgardLinea);
    Timer1->start();
    // Called once at once, so the clock shows without waiting a second.
    Timer1Timer();
    // The bar is created before TimKitt starts; TimKittTimer also returns while KittFondo is null.
    CreaBarraKitt();
    TimKitt->start();
    TimGrid->start();
}

void TForm1::ActualizaEstres(int Porcentaje) {
    Porcentaje = qBound(0, Porcentaje, 100);
    const int nivel = NivelEstres(Porcentaje);
    // The style sheet is rebuilt only when the color level changes, not on every percentage.
    if (nivel != EstresNivel) {
        EstresNivel = nivel;
        static const char* const COLORES[] = {"rgb(0,255,0)", "rgb(255,255,0)", "rgb(255,0,0)"};
        ProgressBar2->setStyleSheet(
            QStringLiteral("QProgressBar { background: rgb(32,32,32); border: 1px solid gray; }"
                           "QProgressBar::chunk { background: %1; }")
                .arg(QLatin1String(COLORES[nivel])));
    }
    // setValue is skipped when the value is unchanged; the tooltip is rewritten every time.
    if (Porcentaje != ProgressBar2->value())
        ProgressBar2->setValue(Porcentaje);
    ProgressBar2->setToolTip(QStringLiteral("Estrés del programa: %1%").arg(Porcentaje));
}

void TForm1::btnClientesClick() {
    receptor.VuelcaRegistro();
    const bool visible = FClientes->isVisible();
    FClientes->show();
    FClientes->raise();
    FClientes->activateWindow();
    // A first show reloads on its own.
    if (visible) {
        try {
            FClientes->MuestraGrid();
        } catch (const std::exception& e) {
            receptor.Log(QStringLiteral("Error refrescando clientes: ") + QString::fromStdString(e.what()));
        }
    }
}

void TForm1::btnAplicarSurgardClick() {
    // The main server's port box is passed too, alongside the Sur-Gard fields.
    const RevisionSurgard r =
        receptor.AplicaConfigSurgard(Edit3->text(), Edit4->text(), Edit5->text(), Edit2->text(), Edit6->text());
    if (!r.valida()) {
        QMessageBox caja(QMessageBox::Warning, QStringLiteral("Kestavo"), r.mensaje, QMessageBox::Ok, this);
        caja.exec();
        // Focus goes to the field the check names; any field other than receiver, line or port
        // goes to the heartbeat box.
        QLineEdit* foco = r.campo == CampoSurgard::Receptora ? Edit3
                           : r.campo == CampoSurgard::Linea   ? Edit4
                           : r.campo == CampoSurgard::Puerto  ? Edit5
                                                              : Edit6;
        foco->setFocus();
        return;
    }
    const Configuracion& cfg = receptor.Ajustes();
    // The label shows the stored configuration, not the boxes' text.
    Label11->setText(cfg.SurgardReceptora + QStringLiteral("  Línea ") + cfg.SurgardLinea);
}

void TForm1::TimGridTimer() {
    // Nothing is reloaded while the clients window is hidden; showing it reloads it anyway.
    if (!FClientes->isVisible() || !receptor.TomaGridPendiente())
        return;
    try {
        FClientes->MuestraGrid();
    } catch (const std::exception& e) {
        receptor.Log(QStringLiteral("Error refrescando clientes: ") + QString::fromStdString(e.what()));
    }
}

void TForm1::Timer1Timer() {
    // The tick is stamped first, so the maintenance signal's 1.5 s test counts from this run.
    TickReloj = reloj.tickMs();
    // The receiver's exit request is seen here, every second or sooner through mantenimiento.
    if (receptor.Saliendo()) {
        QCoreApplication::quit();
        return;
    }
    const QLocale l = QLocale::system();
    const QDateTime ahora = reloj.ahora();
    // A long date in the system locale, then a 12-hour time with am/pm; the quoted blanks pad the
    // status field.
    Reloj1->setText(l.toString(ahora.date(), QStringLiteral("dddd d 'de' MMMM 'del' yyyy'  '")) +
                    ahora.time().toString(QStringLiteral("'    'hh:mm:ss ap'          '")));
}

void TForm1::CreaBarraKitt() {
    // Created once; later calls do nothing.
    if (KittFondo)
        return;
    // A child of Panel1 over ProgressBar1's rectangle, raised above the panel's other children.
    KittFondo = new BarraKitt(Panel1);
    KittFondo->setGeometry(ProgressBar1->geometry());
    KittFondo->raise();
    KittFondo->show();
}

void TForm1::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    // The strip is the panel's bottom 7 px at full width, and the logo follows the panel's width.
    ProgressBar1->setGeometry(0, Panel1->height() - 7, Panel1->width(), 7);
    if (auto* logo = Panel1->findChild<QLabel*>(QStringLiteral("logo")))
        logo->setGeometry(0, 4, Panel1->width(), 35);
}

void TForm1::TimKittTimer() {
    if (!KittFondo)
        return;
    ProgressBar1->setGeometry(0, Panel1->height() - 7, Panel1->width(), 7);
    // Geometry is set only when it differs, avoiding a move on every 25 ms tick.
    if (KittFondo->geometry() != ProgressBar1->geometry())
        KittFondo->setGeometry(ProgressBar1->geometry());
    // The head sweeps while the receiver is active and rests otherwise. At width 748 lamps are 41
    // px, maxPos is 707 and each step moves 14 px.
    KittFondo->estado.Paso(KittFondo->width(), receptor.Activo());
    KittFondo->update();
}

void TForm1::VaciaLote(const QStringList& lineas) {
    // The whole batch is one append with repainting off, then trimmed, then scrolled to the newest
    // line.
    MemoLog->setUpdatesEnabled(false);
    MemoLog->appendPlainText(lineas.join(QLatin1Char('\n')));
    MemoLog->setUpdatesEnabled(true);
    RecortaMemoLog();
    MemoLog->moveCursor(QTextCursor::End);
    MemoLog->ensureCursorVisible();
}

void TForm1::RecortaMemoLog() {
    // Rows are counted as shown: a wrapped line counts once per row. The editor lays out only the
    // blocks it paints, so each block counted is laid out here first (the layout stays cached);
    // walking back from the newest, no more than MEMO_MAX rows are ever laid out.
    QTextDocument* doc = MemoLog->document();
    QAbstractTextDocumentLayout* disposicion = doc->documentLayout();
    int filas = 0;
    int corte = -1;
    // Walks from the newest block and stops once more than MEMO_MAX rows are counted, or at the
    // first block.
    for (QTextBlock b = doc->lastBlock(); b.isValid() && filas <= MEMO_MAX; b = b.previous()) {
        disposicion->blockBoundingRect(b);
        const QTextLayout* l = b.layout();
        const int n = qMax(1, l->lineCount());
        // The cut is fixed once, at the block where the count reaches 800. Example: 795 rows
        // counted and a 10-row block give primera 5, so its rows 5 to 9 stay. With 799 rows and a
        // 1-row block, primera is 0 and the cut is the block's start.
        if (corte < 0 && filas + n >= MEMO_QUEDAN) {
            const int primera = n - (MEMO_QUEDAN - filas); // first row of this block that stays
            corte = b.position() + (primera > 0 ? l->lineAt(primera).textStart() : 0);
        }
        filas += n;
    }
    // Nothing is cut when the console shows 1000 rows or fewer, or when the cut would fall at the
    // document's start.
    if (filas <= MEMO_MAX || corte <= 0)
        return;
    MemoLog->setUpdatesEnabled(false);
    QTextCursor c(doc);
    c.setPosition(0);
    c.setPosition(corte, QTextCursor::KeepAnchor);
    c.removeSelectedText();
    MemoLog->setUpdatesEnabled(true);
    MemoLog->moveCursor(QTextCursor::End);
    MemoLog->ensureCursorVisible();
}

bool TForm1::FormCloseQuery() {
    if (SalidaSinPreguntar)
        return true;
    QMessageBox caja(QMessageBox::Question, QStringLiteral("Kestavo"),
                     QStringLiteral("¿Desea salir de Kestavo?\r\n\r\nSe dejarán de recibir eventos de los comunicadores "
                                    "(SIA / NTCOM) y se cerrará la salida de receptora Surgard."),
                     QMessageBox::Yes | QMessageBox::No, this);
    caja.setDefaultButton(QMessageBox::No);
    if (caja.exec() != QMessageBox::Yes)
        return false;
    // Logged only when the operator confirms.
    receptor.Log(QStringLiteral("Salida del programa confirmada por el usuario ") +
                     reloj.ahora().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")));
    return true;
}

void TForm1::closeEvent(QCloseEvent* e) {
    // Once FormClose has run, later close requests are accepted without asking again.
    if (cerrado) {
        e->accept();
        return;
    }
    if (!FormCloseQuery()) {
        e->ignore();
        return;
    }
    FormClose();
    e->accept();
}

void TForm1::FormClose() {
    // Set first, so a close requested during the rest of this sequence is accepted at once. Timer1
    // and TimPantalla are left running.
    cerrado = true;
    TimKitt->stop();
    TimGrid->stop();
    FClientes->hide();
    receptor.FormClose();
}

void TForm1::CierraSinPreguntar() {
    // The flag makes closeEvent skip the question. When the window has already closed, nothing
    // more happens.
    SalidaSinPreguntar = true;
    if (!cerrado)
        close();
}
