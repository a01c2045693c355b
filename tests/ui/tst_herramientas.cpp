/*
 * Drives the communicators' window and the main form over a receptor started on system-chosen
 * ports in a temporary folder. The tests insert Cuentas rows directly, click rows and buttons,
 * answer message boxes and send NTCOM frames over TCP. init builds a fresh receptor and form
 * before every test and cleanup tears them down, so each test starts with an empty Cuentas table.
 * Exports are checked by parsing the written file with a strict CSV reader, and socket traffic is
 * awaited with QTRY macros before the window is inspected.
 */
#include <QtTest>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QSqlRecord>
#include <QTableView>
#include <QTcpServer>
#include <QToolButton>

#include "ClienteTcp.h"
#include "ReceptorAbierto.h"
#include "base/Reloj.h"
#include "ui/TForm1.h"
#include "ntcom/NtcomFormato.h"
#include "server/ServidorComunicadores.h"
#include "store/BaseDatos.h"
#include "store/RegistroComunicadores.h"
#include "surgard/SalidaSurgard.h"
#include "ui/TFClientes.h"

namespace {
// RFC 4180, strictly: quoted or bare fields, CRLF between records; anything else fails.
bool LeeCSV(const QByteArray& datos, QList<QStringList>& filas) {
    // Latin-1 maps each byte to one character, so character positions and the CRLF checks line up
    // with the file's bytes.
    const QString t = QString::fromLatin1(datos);
    QStringList fila;
    qsizetype i = 0;
    while (i < t.size()) {
        QString campo;
        if (t[i] == '"') {
            // Quoted field: a doubled quote becomes one literal quote and a single quote closes
            // the field, while commas and CRLF inside it are kept. Reaching the end before the
            // closing quote fails.
            for (++i;; ++i) {
                if (i >= t.size())
                    return false;
                if (t[i] == '"') {
                    if (i + 1 < t.size() && t[i + 1] == '"') {
                        campo += '"';
                        ++i;
                    } else {
                        ++i;
                        break;
                    }
                } else {
                    campo += t[i];
                }
            }
        } else {
            // Bare field: it runs to the next comma or CR, and a quote or bare LF inside it fails,
            // so any CRLF in the data must have come quoted.
            while (i < t.size() && t[i] != ',' && t[i] != '\r') {
                if (t[i] == '"' || t[i] == '\n')
                    return false;
                campo += t[i++];
            }
        }
        fila << campo;
        // A comma followed by CR or by the end means one more, empty, field. The export ends each
        // record with a comma, which is why every parsed row carries a trailing empty string. Any
        // other comma goes straight on to the next field, skipping the CRLF check.
        if (i < t.size() && t[i] == ',') {
            ++i;
            if (i == t.size() || t[i] == '\r') {
                fila << QString();
            } else {
                continue;
            }
        }
        // After a field, anything other than a comma or CRLF rejects the whole file, and so does a
        // lone CR or input ending without CRLF; empty input succeeds with no rows.
        if (i >= t.size())
            return false; // every record ends in CRLF
        if (t.mid(i, 2) != "\r\n")
            return false;
        i += 2;
        filas << fila;
        fila.clear();
    }
    return true;
}

// Clicks the given button of the next modal message box and returns its text.
QString* Responde(QMessageBox::StandardButton boton) {
    // Allocated on the heap so the timer's lambda can still write it after this returns; the
    // caller then clicks the control that opens the box, reads the text and deletes it. The
    // zero-delay timer fires inside the box's modal event loop. If no modal box is up by then,
    // nothing is clicked and the text stays empty.
    auto* texto = new QString;
    QTimer::singleShot(0, [=] {
        auto* caja = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!caja)
            return;
        *texto = caja->text();
        caja->button(boton)->click();
    });
    return texto;
}
}

// The communicators' window over a receiver started in a temporary folder.
class TstHerramientas : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    // A manual clock shared by the receptor and the form.
    RelojManual reloj;
    std::unique_ptr<ReceptorAbierto> rec;
    std::unique_ptr<TForm1> v;
    // Owned by the form's FClientes and valid only between init and cleanup.
    TFClientes* w = nullptr;

    // Inserts straight into Cuentas without any communicator traffic. Every row gets the same
    // date, time, IP and port, and SocketID is 100 plus No: No 1 gives 101, which
    // filaSeleccionYLamparas reads back from Edit4.
    void Fila(int no, const QString& proto, const QString& serie, const QString& cuenta = "1234", int desconectado = 0) {
        rec->bd->Ejecuta("INSERT INTO Cuentas (No, Protocolo, Serie, Cuenta, FechaCom, HoraCom, Activo, IP, Puerto, "
                         "SocketID, UltimaCom, Desconectado) VALUES (:N, :P, :S, :C, '12-ene-2024', '15:44:35', 'SI', "
                         "'192.168.1.20', 40001, :K, 45303.6, :D)",
                         {{"N", no}, {"P", proto}, {"S", serie}, {"C", cuenta}, {"K", 100 + no}, {"D", desconectado}});
    }
    int FilaDe(const QString& serie) {
        // A linear search of the query model by Serie, returning -1 when no row matches.
        for (int i = 0; i < w->FDQCuentas->rowCount(); ++i)
            if (w->FDQCuentas->record(i).value("Serie").toString() == serie)
                return i;
        return -1;
    }
    void Clic(int fila) {
        // setCurrentIndex alone does not emit clicked, so the signal is emitted by hand to run the
        // window's row-click handling.
        const QModelIndex i = w->FDQCuentas->index(fila, 2);
        w->DBGrid1->setCurrentIndex(i);
        emit w->DBGrid1->clicked(i);
    }

private slots:
    void init() {
        QFile ini(dir.filePath("Kestavo.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // Port 0 for the receptor, Surgard and web listeners lets the system choose free ports, so
        // runs do not collide with one another.
        ini.write("[RECEPTOR]\nServidor=127.0.0.1\nPuerto=0\n[SURGARD]\nServidor=127.0.0.1\nPuerto=0\n[WEB]\nPuerto=0\n");
        ini.close();
        rec = std::make_unique<ReceptorAbierto>(reloj);
        v = std::make_unique<TForm1>(*rec, reloj, dir.path());
        v->show();
        QVERIFY(QTest::qWaitForWindowExposed(v.get()));
        w = v->FClientes.get();
        // Clears any rows the receptor's database already holds, so each test's row counts come
        // only from its own inserts.
        rec->bd->Ejecuta("DELETE FROM Cuentas");
    }
    void cleanup() {
        // Closes without the exit question, then destroys the form before the receptor it was
        // built over.
        v->CierraSinPreguntar();
        v.reset();
        rec.reset();
    }

    // The shortcut opens the window with every row; the export holds every row, and a
    // communicator-supplied text can neither break the columns nor run as a formula.
    void atajoYExportacion() {
        // A single transaction wraps all 302 inserts.
        rec->bd->Transaccion();
        for (int i = 1; i <= 300; ++i)
            Fila(i, i % 2 ? "NTCOM" : "SIA", QString("00112233%1").arg(i, 4, 10, QChar('0')));
        // Serie holds a formula, a comma and CRLF, and the account starts with + and contains a
        // comma.
        Fila(301, "NTCOM", "=HYPERLINK(\"x\"),\r\nA", "+1,2");
        Fila(302, "SIA", "-5", "@9");
        rec->bd->Confirma();
        QVERIFY(!w->isVisible());
        // Ctrl+Shift+C on the main form opens the window, which must then show all 302 rows.
        QTest::keyClick(v.get(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(w->isVisible());
        QCOMPARE(w->windowTitle(), QString("Clientes Registrados"));
        QCOMPARE(w->Label1->text(), QString("Registros: 302"));
        QCOMPARE(w->FDQCuentas->headerData(10, Qt::Horizontal).toString(), QString("700 enviado (1=Si)"));
        QCOMPARE(w->DBGrid1->columnWidth(7), 200);

        QString carpeta, propuesto;
        const QString archivo = dir.filePath("clientes.csv");
        // Replaces the save dialog: it records the folder and the proposed name it is given and
        // returns the test's path.
        w->PideArchivo = [&](const QString& c, const QString& p) {
            carpeta = c;
            propuesto = p;
            return archivo;
        };
        w->Button2->click();
        QVERIFY(carpeta.endsWith('/'));
        QCOMPARE(propuesto, QString("Exporta Clientes 120124 1544"));
        QVERIFY(w->DBGrid1->isVisible());
        QFile f(archivo);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QList<QStringList> filas;
        QVERIFY(LeeCSV(f.readAll(), filas));
        // One header record plus 302 data records.
        QCOMPARE(filas.size(), 303);
        QCOMPARE(filas[0], QStringList({"No", "Protocolo", "Serie", "Cuenta", "FechaCom", "HoraCom", "Activo", "IP",
                                        "Puerto", "SocketID", "Desconectado", ""}));
        QCOMPARE(filas[1], QStringList({"1", "NTCOM", "001122330001", "1234", "12-ene-2024", "15:44:35", "SI",
                                        "192.168.1.20", "40001", "101", "0", ""}));
        // Cells starting with =, +, - or @ get a leading apostrophe, and quoting keeps the comma
        // and CRLF inside a single field.
        QCOMPARE(filas[301].mid(0, 4), QStringList({"301", "NTCOM", "'=HYPERLINK(\"x\"),\r\nA", "'+1,2"}));
        QCOMPARE(filas[302].mid(0, 4), QStringList({"302", "SIA", "'-5", "'@9"}));
    }

    void exportaVacia() {
        v->btnClientesClick();
        const QString archivo = dir.filePath("vacio.csv");
        w->PideArchivo = [&](const QString&, const QString&) { return archivo; };
        w->Button2->click();
        QFile f(archivo);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // With no rows, the file is just the quoted header, ending in a comma before CRLF.
        QCOMPARE(f.readAll(), QByteArray("\"No\",\"Protocolo\",\"Serie\",\"Cuenta\",\"FechaCom\",\"HoraCom\",\"Activo\",\"IP\","
                                         "\"Puerto\",\"SocketID\",\"Desconectado\",\r\n"));
        // A target that cannot be written leaves nothing behind and says so.
        w->PideArchivo = [&](const QString&, const QString&) { return dir.filePath("no/existe.csv"); };
        // Responde must be armed before the click, because the box blocks inside click().
        QString* texto = Responde(QMessageBox::Ok);
        w->Button2->click();
        QVERIFY(texto->startsWith("No se pudo exportar a "));
        delete texto;
        QVERIFY(!QFile::exists(dir.filePath("no/existe.csv")));
    }

    // Row click, the identifier box, the refresh that keeps the selection and the lamps.
    void filaSeleccionYLamparas() {
        Fila(1, "SIA", "00:1A:2B:3C:4D:5E");
        Fila(2, "NTCOM", "001122AABBCC");
        Fila(3, "NTCOM", "1234567");
        v->btnClientesClick();
        Clic(FilaDe("00:1A:2B:3C:4D:5E"));
        QCOMPARE(w->Edit1->text(), QString("00:1A:2B:3C:4D:5E"));
        QCOMPARE(w->Edit4->text(), QString("101"));
        // Button8 is disabled with the SIA row selected and enabled with the 12-character NTCOM
        // one. Button5 is disabled for the 7-character serie until an 8-character identifier is
        // typed, which also enables buttons 5, 6, 8 and 9.
        QVERIFY(!w->Button8->isEnabled());
        Clic(FilaDe("1234567"));
        QVERIFY(!w->Button5->isEnabled());
        w->Edit1->setText("12345678");
        QVERIFY(w->Button5->isEnabled() && w->Button6->isEnabled() && w->Button8->isEnabled() && w->Button9->isEnabled());
        Clic(FilaDe("001122AABBCC"));
        QVERIFY(w->Button8->isEnabled());

        // A new row ahead of the selected one: the refresh keeps the selected communicator.
        Fila(0, "SIA", "0A:0B:0C:0D:0E:0F");
        // The refresh is run by calling the timer slot with GridPendiente set. It must clear the
        // flag, re-read all 4 rows and keep 001122AABBCC selected even though a new row now sorts
        // ahead of it.
        rec->registro->GridPendiente = true;
        v->TimGridTimer();
        QVERIFY(!rec->registro->GridPendiente);
        QCOMPARE(w->Label1->text(), QString("Registros: 4"));
        QCOMPARE(w->FDQCuentas->record(w->DBGrid1->currentIndex().row()).value("Serie").toString(),
                 QString("001122AABBCC"));

        // Input/output reports reach the lamps from the communicators' own frames.
        const auto reporta = [](ClienteTcp& c, const QByteArray& cuerpo) { c.Envia(cuerpo + NTCOM_CRC16(cuerpo).toLatin1()); };
        // Two separate connections, so the third report comes from another socket as well as
        // another identifier.
        ClienteTcp c(rec->servidor->WSocketServer1.PuertoLocal()), otro(rec->servidor->WSocketServer1.PuertoLocal());
        QSignalSpy reportes(&rec->servidor->NTCOM, &ManejadorNTCOM::ActualizaIONTCOM);
        reporta(c, "ide=001122AABBCC|04=0457|06=01|11=E1:D1|!");
        reporta(c, "ide=001122AABBCC|04=0457|06=02|11=s1d1|!");
        // Frames arrive through the event loop, so the test waits on the signal count before
        // reading the lamps.
        QTRY_COMPARE(reportes.size(), 2);
        reporta(otro, "ide=0099887766|04=0458|06=03|11=E2:D0|!"); // another communicator: not shown
        QTRY_COMPARE(reportes.size(), 3);
        // Reports with 11=E1:D1 and then s1d1 for the selected identifier leave Shape3 and Shape1
        // lime with Label2 on "Entrada Cerrada", and Shape4 black with Label3 "Desconocido". The
        // report for 0099887766 changes none of them.
        QCOMPARE(w->Shape3->Color(), Lampara::Lima);
        QCOMPARE(w->Label2->text(), QString("Entrada Cerrada"));
        QCOMPARE(w->Shape1->Color(), Lampara::Lima);
        QCOMPARE(w->Shape4->Color(), Lampara::Negra);
        QCOMPARE(w->Label3->text(), QString("Desconocido"));
        // Another identifier typed: nothing of the previous communicator stays lit.
        w->Edit1->setText("0099887766");
        // Typing the other identifier turns the lamps black even though 0099887766 reported
        // earlier.
        QCOMPARE(w->Shape3->Color(), Lampara::Negra);
        QCOMPARE(w->Shape1->Color(), Lampara::Negra);
        QCOMPARE(w->Label2->text(), QString("Desconocido"));
    }

    // "Aplicar" through its button: the refusal's box and focus, then a valid change in force.
    void aplicarSurgard() {
        // Receptor "7" is refused first, so port 1025 is never applied; focus returns to Edit3 and
        // the configuration keeps 01.
        v->Edit3->setText("7");
        v->Edit5->setText("1025");
        QString* texto = Responde(QMessageBox::Ok);
        v->btnAplicarSurgard->click();
        QCOMPARE(*texto, QString("El número de receptora debe ser de 2 dígitos (00 a 99)."));
        delete texto;
        QCOMPARE(v->focusWidget(), v->Edit3);
        QCOMPARE(rec->cfg.SurgardReceptora, QString("01"));

        // The box says 7070, but the communicators listen on another port: that one is refused too.
        v->Edit3->setText("09");
        // Uses the port the communicators' server really listens on, read from its socket rather
        // than from the configuration.
        v->Edit5->setText(QString::number(rec->servidor->WSocketServer1.PuertoLocal()));
        texto = Responde(QMessageBox::Ok);
        v->btnAplicarSurgard->click();
        QVERIFY(texto->startsWith("El puerto Surgard no puede ser el mismo que el de los comunicadores ("));
        delete texto;
        QCOMPARE(v->focusWidget(), v->Edit5);

        QTcpServer libre;
        // Listening on port 0 and then closing gives a port that was free a moment earlier, for
        // the Surgard listener to take.
        QVERIFY(libre.listen(QHostAddress::LocalHost, 0));
        const int puerto = libre.serverPort();
        libre.close();
        v->Edit5->setText(QString::number(puerto));
        v->btnAplicarSurgard->click();
        // The accepted change takes effect at once: the Surgard listener moves to the new port and
        // Label11 shows the receptor and the line.
        QCOMPARE(rec->surgard->PuertoLocal(), puerto);
        QCOMPARE(rec->cfg.SurgardReceptora, QString("09"));
        QCOMPARE(v->Label11->text(), QString("09  Línea 001"));
    }

    // Deleting asks first (No by default), then empties the table and the in-memory registry, so the
    // next report of a live communicator writes its row again.
    void borrar() {
        ClienteTcp c(rec->servidor->WSocketServer1.PuertoLocal());
        // An NTCOM report puts the communicator in the in-memory registry under "NTCOM|serie", and
        // the test waits for that before inserting a disconnected SIA row.
        const QByteArray cuerpo = "ide=001122AABBCC|04=0457|03|!";
        c.Envia(cuerpo + NTCOM_CRC16(cuerpo).toLatin1());
        QTRY_VERIFY(rec->registro->MapaComunicadores.contains("NTCOM|001122AABBCC"));
        Fila(7, "SIA", "00:1A:2B:3C:4D:5E", "1234", 1);
        v->btnClientesClick();
        QCOMPARE(w->Label1->text(), QString("Registros: 2"));

        // Answering No leaves both rows in place, and the question gives the total count and the
        // count of one subset.
        QString* texto = Responde(QMessageBox::No);
        w->Button4->click();
        QVERIFY(texto->contains("2 registros") && texto->contains("1 de ellos"));
        delete texto;
        QCOMPARE(w->Label1->text(), QString("Registros: 2"));

        // Answering Yes empties both the table and the in-memory registry.
        texto = Responde(QMessageBox::Yes);
        w->Button4->click();
        delete texto;
        QCOMPARE(w->Label1->text(), QString("Registros: 0"));
        QVERIFY(rec->registro->MapaComunicadores.isEmpty());

        // The same frame is sent again, and with the registry empty the receptor writes a new
        // Cuentas row. The test awaits that row in the database, then refreshes the grid through
        // the timer slot.
        c.Envia(cuerpo + NTCOM_CRC16(cuerpo).toLatin1());
        QTRY_COMPARE(rec->bd->Escalar("SELECT COUNT(*) FROM Cuentas WHERE Serie='001122AABBCC'").toInt(), 1);
        v->TimGridTimer();
        QCOMPARE(w->Label1->text(), QString("Registros: 1"));
    }
};

// Widgets need a full QApplication, unlike the frame tests.
QTEST_MAIN(TstHerramientas)
#include "tst_herramientas.moc"
