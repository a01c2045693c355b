/*
 * Checks ConsultaCuentas against a real database in a temporary folder, with a fresh log and
 * database built by init for every test and released by cleanup. The reading test fills Cuentas in
 * one transaction, loads the model, and checks row lookup. It then drops the table before
 * exporting, so the CSV can only come from rows already held by the model. The remaining tests
 * cover a read that fails when the table is missing, and the quoting rules of CampoCSV.
 */
#include <QtTest>

#include "base/RegistroLog.h"
#include "base/Reloj.h"
#include "store/BaseDatos.h"
#include "store/ConsultaCuentas.h"

// The registry as the grid reads it, on a real database in a temporary folder.
class TstConsultaCuentas : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    RelojManual reloj;
    std::unique_ptr<RegistroLog> log;
    std::unique_ptr<BaseDatos> bd;

    // Inserts one row whose No and SocketID both equal no; the other columns are fixed, and the
    // expected CSV line below is built from them.
    void Fila(int no, const QString& serie) {
        bd->Ejecuta("INSERT INTO Cuentas (No, Protocolo, Serie, Cuenta, Activo, IP, Puerto, SocketID, Desconectado) "
                    "VALUES (:N, 'NTCOM', :S, '1234', 'SI', '10.0.0.1', 40001, :N, 0)",
                    {{"N", no}, {"S", serie}});
    }

private slots:
    void init() {
        log = std::make_unique<RegistroLog>(reloj);
        bd = std::make_unique<BaseDatos>(*log, reloj);
        bd->InicializaBDClientes(dir.path());
        QVERIFY(bd->BDClientesOK);
        // Empties Cuentas so each test's row counts depend only on its own inserts.
        bd->Ejecuta("DELETE FROM Cuentas");
    }
    // Releasing bd here means init never replaces log while a database built on it is still alive.
    void cleanup() { bd.reset(); }

    // Every row is read at once, in order, and nothing stays open on the shared connection: the
    // table can be changed right after, and the export holds every row.
    void leeHastaElFinal() {
        bd->Transaccion();
        for (int i = 1; i <= 600; ++i)
            Fila(i, QString("S%1").arg(i, 4, 10, QChar('0')));
        bd->Confirma();
        ConsultaCuentas c;
        c.Lee(*bd);
        QCOMPARE(c.rowCount(), 600);
        QVERIFY(!c.canFetchMore());
        QCOMPARE(c.Campo(599, "Serie"), QString("S0600"));
        // Rows are zero-based: the 42nd insert is row 41, and an unknown serial gives -1.
        QCOMPARE(c.FilaDeSerie("S0042"), 41);
        QCOMPARE(c.FilaDeSerie("S9999"), -1);
        // The drop succeeds only if the read left nothing open on the connection.
        bd->Ejecuta("DROP TABLE Cuentas");

        const QString archivo = dir.filePath("cuentas.csv");
        QString error;
        QVERIFY(ConsultaCuentas::SaveAsCSV(archivo, c, error));
        QFile f(archivo);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> lineas = f.readAll().split('\n');
        // 601 CRLF-terminated lines split on '\n' give 602 pieces, with an empty last one; index
        // 600 is the last data row because index 0 is the header.
        QCOMPARE(lineas.size(), 602); // header, 600 rows, and nothing after the last CRLF
        // Every field is quoted and followed by a comma, the last one included; the two empty
        // fields are columns Fila never sets, and the trailing "\r" is left over from the split.
        QCOMPARE(lineas[600], QByteArray("\"600\",\"NTCOM\",\"S0600\",\"1234\",\"\",\"\",\"SI\",\"10.0.0.1\",\"40001\",\"600\",\"0\",\r"));
    }

    void errorDeLectura() {
        bd->Ejecuta("DROP TABLE Cuentas");
        ConsultaCuentas c;
        QVERIFY_THROWS_EXCEPTION(ErrorBD, c.Lee(*bd));
    }

    void campoCSV_data() {
        QTest::addColumn<QVariant>("valor");
        QTest::addColumn<QString>("campo");
        QTest::newRow("texto") << QVariant("abc") << "\"abc\",";
        QTest::newRow("comillas") << QVariant("a\"b") << "\"a\"\"b\",";
        // Text starting with '=', '@' or a tab gets a leading apostrophe inside the quotes, while
        // a negative number such as -5 stays as it is.
        QTest::newRow("fórmula") << QVariant("=1+1") << "\"'=1+1\",";
        QTest::newRow("arroba") << QVariant("@x") << "\"'@x\",";
        QTest::newRow("tabulador") << QVariant("\tx") << "\"'\tx\",";
        QTest::newRow("número negativo") << QVariant(-5) << "\"-5\",";
        QTest::newRow("nulo") << QVariant() << "\"\",";
    }
    void campoCSV() {
        QFETCH(QVariant, valor);
        QFETCH(QString, campo);
        QCOMPARE(CampoCSV(valor), campo);
    }
};

QTEST_GUILESS_MAIN(TstConsultaCuentas)
#include "tst_consulta_cuentas.moc"
