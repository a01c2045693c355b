/*
 * Checks text helpers and the log's rate limits. The helpers are byte-to-printable conversion,
 * fitting a field to a width, digit checks and day-count dates. RegistroLog is driven by a
 * RelojManual, so each burst window closes at an exact step. Lines reach Pendientes only after
 * CreaPendiente; before it, Log emits them at once through directa.
 */
#include <QtTest>

#include "base/RegistroLog.h"
#include "base/Reloj.h"
#include "base/Texto.h"

class TstTexto : public QObject {
    Q_OBJECT
private slots:
    void textoVisible_data() {
        QTest::addColumn<QByteArray>("entrada");
        QTest::addColumn<QString>("esperado");
        QTest::newRow("vacio") << QByteArray() << QString();
        // CR and LF are named. Other bytes below 0x20, and 0x7F, show as two hex digits in angle
        // brackets.
        QTest::newRow("crlf") << QByteArray("abc\r\n") << QString("abc<CR><LF>");
        QTest::newRow("control") << QByteArray("\x02x\x7f") << QString("<02>x<7F>");
        // From 0xA0 up, bytes read as Latin-1 characters, but 0x80 to 0x9F are shown in hex like
        // control bytes.
        QTest::newRow("alto") << QByteArray("\xe9") << QString(QChar(0xe9));
        QTest::newRow("C1") << QByteArray("a\x80\x9b[2J\x9f") << QString("a<80><9B>[2J<9F>");
        QTest::newRow("A0 y FF") << QByteArray("\xa0\xff") << QString(QChar(0xa0)) + QChar(0xff);
        // The limit is on input bytes: 120 pass whole, while 200 keep the first 120 and gain an
        // ellipsis.
        QTest::newRow("120") << QByteArray(120, 'a') << QString(120, 'a');
        QTest::newRow("200") << QByteArray(200, 'a') << QString(120, 'a') + "...";
        // The cut counts input bytes, not output characters: 120 control bytes expand to 480
        // characters and are all kept, and only the 121st byte is replaced by the ellipsis.
        QTest::newRow("121 control") << QByteArray(120, '\x01') + "z" << QString("<01>").repeated(120) + "...";
    }
    void textoVisible() {
        QFETCH(QByteArray, entrada);
        QFETCH(QString, esperado);
        QCOMPARE(TextoVisible(entrada), esperado);
    }

    void ajustaCampo_data() {
        QTest::addColumn<QString>("entrada");
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("esperado");
        // The result is upper-case hex that keeps the rightmost n characters and is zero-padded on
        // the left: 27681 at width 4 keeps 7681, and b1f becomes 0B1F.
        QTest::newRow("2768") << "2768" << 4 << "2768";
        QTest::newRow("12") << "12" << 4 << "0012";
        QTest::newRow("27681") << "27681" << 4 << "7681";
        QTest::newRow("b1f") << "b1f" << 4 << "0B1F";
        QTest::newRow("vacio") << "" << 3 << "000";
        // Surrounding blanks and control characters are trimmed first, so they neither count
        // toward the width nor become zeros.
        QTest::newRow("blancos") << "  7 " << 3 << "007";
        // A character inside the field that is not a hex digit becomes 0 instead of vanishing, so
        // 1-2 keeps its width as 102 and G5 gives 05.
        QTest::newRow("guion") << "1-2" << 3 << "102";
        QTest::newRow("G5") << "G5" << 2 << "05";
        QTest::newRow("receptora 7") << "7" << 2 << "07";
        QTest::newRow("receptora 123") << "123" << 2 << "23";
        QTest::newRow("receptora zz") << "zz" << 2 << "00";
        QTest::newRow("linea 1a") << "1a" << 3 << "01A";
        QTest::newRow("control") << "\t5\r" << 2 << "05";
    }
    void ajustaCampo() {
        QFETCH(QString, entrada);
        QFETCH(int, n);
        QFETCH(QString, esperado);
        QCOMPARE(AjustaCampo(entrada, n), esperado);
    }

    void soloDigitos() {
        // Empty text is not digits, and a leading blank or a hex letter fails. Leading zeros are
        // accepted.
        QVERIFY(!SoloDigitos(""));
        QVERIFY(!SoloDigitos(" 12"));
        QVERIFY(!SoloDigitos("1A"));
        QVERIFY(SoloDigitos("0"));
        QVERIFY(SoloDigitos("001"));
    }

    void diasDesde1899() {
        // Day zero is midnight of 30 December 1899, and the time of day is a fraction: noon on 1
        // January 1970 is 25569 days plus 0.5.
        QCOMPARE(DiasDesde1899(QDateTime(QDate(1899, 12, 30), QTime(0, 0))), 0.0);
        QCOMPARE(DiasDesde1899(QDateTime(QDate(1970, 1, 1), QTime(12, 0))), 25569.5);
        const QDateTime t(QDate(2024, 1, 12), QTime(15, 44, 35));
        // FechaDeDias turns the day count back into the same date and time, to the second.
        QCOMPARE(FechaDeDias(DiasDesde1899(t)), t);
    }

    // 25 connections in one window: 20 detail lines, then one summary when the window closes.
    void rafaga() {
        RelojManual reloj;
        RegistroLog log(reloj);
        log.CreaPendiente();
        // The summary quotes the open-connection count that this callback returns.
        log.ConexionesAbiertas = [] { return 7; };
        int permitidas = 0;
        for (int i = 0; i < 25; ++i)
            permitidas += log.DetalleRafaga(0);
        for (int i = 0; i < 22; ++i)
            log.DetalleRafaga(2);
        // Each kind allows 20 detailed lines per window, and the other 5 connections are only
        // counted.
        QCOMPARE(permitidas, 20);
        // 999 ms is still inside the one-second window, so nothing is summarised until it reaches
        // 1000.
        reloj.avanzaMs(999);
        log.RevisaRafaga();
        QVERIFY(log.Pendientes().isEmpty());
        reloj.avanzaMs(1);
        log.RevisaRafaga();
        QCOMPARE(log.Pendientes(),
                 QStringList({"Conexiones: 25 en el último segundo (5 sin detalle). Abiertas: 7",
                              "Cierres por Kestavo: 22 en el último segundo (2 sin detalle). Abiertas: 7"}));
        // 20 in a fresh window: no summary.
        for (int i = 0; i < 20; ++i)
            QVERIFY(log.DetalleRafaga(1));
        reloj.avanzaMs(1500);
        log.RevisaRafaga();
        // Pendientes still holds the two earlier summaries, so a size of two means 20 lines of
        // kind 1 added none.
        QCOMPARE(log.Pendientes().size(), 2);
    }

    void pendienteLimitado() {
        RelojManual reloj;
        RegistroLog log(reloj);
        QStringList directas, lote;
        connect(&log, &RegistroLog::directa, [&](const QString& l) { directas << l; });
        connect(&log, &RegistroLog::lote, [&](const QStringList& l) { lote = l; });
        // Before CreaPendiente, Log emits each line straight through directa.
        log.Log("antes");
        QCOMPARE(directas, QStringList{"antes"});
        log.CreaPendiente();
        for (int i = 0; i < 1200; ++i)
            log.Log(QString::number(i));
        // Only the newest 1000 lines are kept. The note counting the 200 oldest dropped lines goes
        // first, where they were, so the batch runs from the note through 200 to 1199.
        log.VaciaLogPendiente();
        // The dropped lines are counted where they were.
        QCOMPARE(lote.size(), 1001);
        QCOMPARE(lote.first(), QString("Registro: 200 línea(s) descartada(s) por exceso (más de 1000 en espera)"));
        QCOMPARE(lote[1], QString("200"));
        QCOMPARE(lote.last(), QString("1199"));
        QVERIFY(log.Pendientes().isEmpty());
        log.Log("siguiente");
        // After a flush the pending list starts empty with its dropped count cleared, so one line
        // gives a one-line batch with no note.
        log.VaciaLogPendiente();
        QCOMPARE(lote, QStringList{"siguiente"});
    }

    // Budgets of lines a peer can cause: per kind, per source within the kind, one summary per
    // kind when the window closes, naming the busiest sources.
    void presupuestos_data() {
        QTest::addColumn<int>("fuentes");
        QTest::addColumn<int>("porFuente");
        QTest::addColumn<int>("mostradas");
        QTest::addColumn<QString>("resumen");
        // Within the kind's 20, one source gets only 5 lines in detail, and the summary names it
        // with its count.
        QTest::newRow("una fuente") << 1 << 30 << 5
                                    << "Basura: 30 en el último segundo (25 sin detalle) de 10.0.0.0 (30)";
        QTest::newRow("dentro") << 4 << 5 << 20 << QString();
        // 300 single-line sources use up the kind's 20. With equal counts the three named sources
        // come in text order, and the rest appear only as a lower bound.
        QTest::newRow("muchas") << 300 << 1 << 20
                                << "Basura: 300 en el último segundo (280 sin detalle) de 10.0.0.0 (1), 10.0.0.1 (1), "
                                   "10.0.0.10 (1) y más de 253 dirección(es) más";
        // With no source address only the kind's budget of 20 applies, and the summary names no
        // one.
        QTest::newRow("sin fuente") << 0 << 25 << 20 << "Basura: 25 en el último segundo (5 sin detalle)";
    }
    void presupuestos() {
        QFETCH(int, fuentes);
        QFETCH(int, porFuente);
        QFETCH(int, mostradas);
        QFETCH(QString, resumen);
        RelojManual reloj;
        RegistroLog log(reloj);
        log.CreaPendiente();
        int vistas = 0;
        // qMax gives the sourceless row one pass, in which every line has an empty source.
        for (int f = 0; f < qMax(fuentes, 1); ++f)
            for (int i = 0; i < porFuente; ++i)
                vistas += log.Limita("Basura", fuentes ? QString("10.0.0.%1").arg(f) : QString());
        QCOMPARE(vistas, mostradas);
        // Another kind keeps its own budget.
        QVERIFY(log.Limita("Otra", "10.0.0.0"));
        // A full 1000 ms closes the window, so RevisaRafaga queues each kind's summary, if it has
        // one.
        reloj.avanzaMs(1000);
        log.RevisaRafaga();
        QCOMPARE(log.Pendientes(), resumen.isEmpty() ? QStringList() : QStringList{resumen});
        // A new window, a new budget.
        QVERIFY(log.Limita("Basura", "10.0.0.0"));
    }
};

QTEST_GUILESS_MAIN(TstTexto)
#include "tst_texto.moc"
