/*
 * Tests the main window over a real receiver. init writes an ini file into a temporary folder,
 * starts a ReceptorAbierto on the system clock, builds a TForm1 over it and that folder, then
 * shows the window. cleanup closes the window and destroys it before the receiver it was built
 * over. The tests check the window's fixed texts, its lamps and buttons across a stop, how the
 * console is trimmed, the activity lamp's timing and the stepping of the EstadoKitt bar on its
 * own.
 */
#include <QtTest>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>

#include "ReceptorAbierto.h"
#include "base/Reloj.h"
#include "ui/TForm1.h"
#include "server/ServidorComunicadores.h"

// The main window built offscreen over a receiver started in a temporary folder.
class TstVentana : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    // Released only after v in cleanup, since the window was given a reference to *rec.
    std::unique_ptr<ReceptorAbierto> rec;
    std::unique_ptr<TForm1> v;

private slots:
    void init() {
        QFile ini(dir.filePath("Kestavo.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[RECEPTOR]\nServidor=127.0.0.1\nPuerto=0\n[SURGARD]\nServidor=127.0.0.1\nPuerto=0\nReceptora=7\n[WEB]\nPuerto=0\n");
        ini.close();
        rec = std::make_unique<ReceptorAbierto>(Reloj::sistema());
        v = std::make_unique<TForm1>(*rec, Reloj::sistema(), dir.path());
        v->show();
    }
    void cleanup() {
        // Closes through the window's own path first, then resets v before rec so the window never
        // outlives the receiver behind it.
        v->CierraSinPreguntar();
        v.reset();
        rec.reset();
    }

    void textosYEstado() {
        QCOMPARE(v->windowTitle(), QString("VEK - Virelion V1.2 V261018"));
        QCOMPARE(v->Label4->text(), QString("Virelion (SIA IP, NTCOM)"));
        QCOMPARE(v->lblServerProgram->text(), QString("Servidor de Comunicadores protocolo SIA IP y NTCOM"));
        QCOMPARE(v->Label6->text(), QString("Servidor"));
        QCOMPARE(v->Label7->text(), QString("Puerto"));
        QCOMPARE(v->Label9->text(), QString("Protocolos: SIA + NTCOM (mismo puerto)"));
        QCOMPARE(v->Label3->text(), QString("Base de datos local"));
        QCOMPARE(v->btnStart->text(), QString("Start"));
        QCOMPARE(v->btnStop->text(), QString("Stop"));
        QCOMPARE(v->btnClearMemo->text(), QString("Limpia Consola"));
        QCOMPARE(v->CheckBox4->text(), QString("Mostrar pruebas de vida"));
        QCOMPARE(v->CheckBox3->text(), QString("Mostrar en el log"));
        QCOMPARE(v->GroupBox1->title(), QString(" Salida receptora Surgard (1 cliente) "));
        QVERIFY(!v->btnClientes->isVisible());
        QCOMPARE(v->btnClientes->text(), QString("Ver Clientes"));
        const auto menus = v->menuBar()->actions();
        QCOMPARE(menus.size(), 2);
        QCOMPARE(menus[0]->text(), QString("&Archivo"));
        QCOMPARE(menus[0]->menu()->actions().first()->text(), QString("&Salir"));
        QCOMPARE(menus[1]->text(), QString("A&yuda"));
        QCOMPARE(menus[1]->menu()->actions().first()->text(), QString("A&cerca de ..."));

        // The fields read here come from the ini file written in init.
        QCOMPARE(v->Edit1->text(), QString("127.0.0.1"));
        QCOMPARE(v->Label11->text(), QString("07  Línea 001"));
        // Label5, Shape4 and Label8 are filled by the window's periodic updates, so they are
        // polled with QTRY until they settle rather than compared at once.
        QTRY_COMPARE(v->Label5->text(), QString("Eventos por enviar: 0 / 10000"));
        QCOMPARE(v->Shape2->Color(), Lampara::Verde);
        QCOMPARE(v->Shape3->Color(), Lampara::Verde);
        QTRY_COMPARE(v->Shape4->Color(), Lampara::Verde);
        QTRY_VERIFY(v->Label8->text().startsWith("Esperando cliente en puerto "));
        QVERIFY(!v->btnStart->isEnabled());
        QVERIFY(v->btnStop->isEnabled());
        QTRY_VERIFY(v->MemoLog->toPlainText().contains("Server is waiting for client connection (SIA DC-09 + NTCOM) 127.0.0.1:0"));
        QVERIFY(v->Reloj1->text().contains(" de "));

        // Stopping turns the server lamp red and enables Start again at once, with no wait.
        v->btnStop->click();
        QCOMPARE(v->Shape2->Color(), Lampara::Roja);
        QVERIFY(v->btnStart->isEnabled());
        QCOMPARE(v->Label2->text(), QString("Client Connected : 0"));
        // The next sweep writes the counter in its long form.
        QTRY_COMPARE(v->Label2->text(), QString("Client Connected : 0   (SIA: 0  NTCOM: 0)"));
        // One timer tick called by hand after the stop leaves the Kitt background inactive.
        v->TimKittTimer();
        QVERIFY(!v->KittFondo->estado.activo);
    }

    void consolaSeRecorta() {
        QStringList lineas;
        for (int i = 0; i < 1001; ++i)
            lineas << QString::number(i);
        v->MemoLog->clear();
        v->VaciaLote(lineas);
        QCOMPARE(v->MemoLog->document()->blockCount(), 800);
        QCOMPARE(v->MemoLog->document()->firstBlock().text(), QString("201"));
        QCOMPARE(v->MemoLog->document()->lastBlock().text(), QString("1000"));
    }

    // Floods of long lines while the window changes width: rows are counted as shown (each of
    // these lines wraps), the console is cut back below 1000 rows and the newest line stays.
    void consolaInundada() {
        v->MemoLog->clear();
        const QString larga(300, QLatin1Char('x'));
        QString ultima;
        for (int lote = 0; lote < 12; ++lote) {
            // Widths cycle 600, 690 and 780, so each batch is laid out at a different width from
            // the one before.
            v->resize(600 + 90 * (lote % 3), 605);
            QStringList lineas;
            for (int i = 0; i < 600; ++i)
                lineas << QString("%1 %2 ").arg(lote).arg(i) + larga;
            ultima = lineas.last();
            v->VaciaLote(lineas);
            // Odd batches let pending events run before the trim, and even ones trim straight
            // away, so both orders are covered.
            if (lote % 2)
                QCoreApplication::processEvents();
            v->RecortaMemoLog();
        }
        QTextDocument* doc = v->MemoLog->document();
        int filas = 0;
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
            // Asking for the block's rectangle forces its layout, so lineCount below reflects the
            // current width.
            doc->documentLayout()->blockBoundingRect(b);
            // The first block may be what a cut inside a wrapped line left, and the receiver's own
            // short lines may arrive between the batches: only whole flood lines must wrap.
            QVERIFY(b == doc->begin() || !b.text().endsWith(larga) || b.layout()->lineCount() >= 2);
            filas += b.layout()->lineCount();
        }
        // The count is of displayed rows, not blocks.
        QVERIFY2(filas >= 800 && filas <= 1000, qPrintable(QString::number(filas)));
        QTextBlock b = doc->lastBlock();
        // Walks back past any short receiver lines that came after the flood, to reach the newest
        // flood line.
        while (b.isValid() && !b.text().endsWith(larga))
            b = b.previous();
        QCOMPARE(b.text(), ultima);
    }

    // Every display interval with accepted messages changes the activity lamp, even when two
    // messages came within it.
    void lamparaDeActividad() {
        // The lamp starts white. Each pair of signals sent within one interval must flip it once:
        // green, white, then green.
        QCOMPARE(v->Shape1->Color(), Lampara::Blanca);
        for (Lampara esperada : {Lampara::Verde, Lampara::Blanca, Lampara::Verde}) {
            emit rec->servidor->actividad();
            emit rec->servidor->actividad();
            QTRY_COMPARE(v->Shape1->Color(), esperada);
        }
    }

    void barraKitt() {
        EstadoKitt k;
        // For width 746 the bar is 41 wide and first sits at 14.
        k.Paso(746, true);
        QCOMPARE(k.ancho, 41);
        QCOMPARE(k.KittPos, 14);
        for (int i = 0; i < 60; ++i)
            k.Paso(746, true);
        // After 60 more steps the bar has bounced. It never passes 705, which is 746 minus the
        // bar's width of 41.
        QCOMPARE(k.KittDir, -1);
        QVERIFY(k.KittPos <= 705);
        const int donde = k.KittPos;
        // A step with false keeps the position and records it in the history.
        k.Paso(746, false);
        QCOMPARE(k.KittPos, donde);
        QCOMPARE(k.KittHist[5], donde);
        k.Paso(100, false);
        // Shrinking the width to 100 pulls the position back to 88.
        QCOMPARE(k.KittPos, 88);
        // A width of 12 leaves nothing to draw.
        k.Paso(12, true);
        QVERIFY(!k.dibujar);
    }
};

QTEST_MAIN(TstVentana)
#include "tst_ventana.moc"
