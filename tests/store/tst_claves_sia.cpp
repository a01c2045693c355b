/*
 * Tests ClavesSIA in two parts: parsing "account=hex key" text, and the checks Revisa makes on the
 * key file before loading it. Revisa refuses a missing file, a symbolic link, a directory, a file
 * owned by another uid and a file open to group or others, each with its own log line. The tests
 * also check that no log line contains a key. After a successful load, the process must have core
 * dumps disabled.
 */
#include <QtTest>

#include "base/RegistroLog.h"
#include "base/Reloj.h"
#include "store/ClavesSIA.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Hex strings that decode to 16, 24 and 32 bytes.
const QByteArray kClave128 = "000102030405060708090A0B0C0D0E0F";
const QByteArray kClave192 = "F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677";
const QByteArray kClave256 = "603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4";
}

class TstClavesSia : public QObject {
    Q_OBJECT
private slots:
    void archivoClaves() {
        QList<int> malas;
        // Comments and blank lines are skipped without being counted as bad. Spaces around the
        // parts and a CRLF ending are accepted. Lowercase hex is accepted, and the account is
        // stored in upper case (abcdef becomes ABCDEF).
        const auto claves = ClavesSIA::LeeTexto("# comentario\n\n1234=" + kClave128 + "\n abcdef = " + kClave256.toLower() +
                                                    "\r\n12=" + kClave128 + "\n5678=ABC\n9999\n0123456789ABCDEF=" +
                                                    kClave192 + "\n",
                                                &malas);
        QCOMPARE(claves.size(), 3);
        QCOMPARE(claves.value("1234"), QByteArray::fromHex(kClave128));
        QCOMPARE(claves.value("ABCDEF"), QByteArray::fromHex(kClave256));
        // 48 hex characters give 24 bytes, and a 16-character account is accepted.
        QCOMPARE(claves.value("0123456789ABCDEF").size(), 24);
        QCOMPARE(malas, (QList<int>{5, 6, 7}));
    }

    // A key file that others may read is refused, and the keys never reach the log.
    void permisosDelArchivo() {
        QTemporaryDir dir;
        RelojManual reloj;
        RegistroLog log(reloj);
        log.CreaPendiente();
        ClavesSIA c;
        c.Archivo = dir.filePath("Kestavo.claves");
        // A missing file gives no keys and no log line.
        c.Revisa(log);
        QCOMPARE(c.Cantidad(), 0);
        QVERIFY(log.Pendientes().isEmpty());

        QFile f(c.Archivo);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("1234=" + kClave128 + "\n");
        f.close();
        // Each mode grants read or write to group or others. Each one is refused and logged, which
        // gives four lines.
        for (const int modo : {0644, 0640, 0604, 0620}) {
            QCOMPARE(::chmod(QFile::encodeName(c.Archivo).constData(), mode_t(modo)), 0);
            c.Revisa(log);
            QCOMPARE(c.Clave("1234"), QByteArray());
        }
        QCOMPARE(log.Pendientes().size(), 4);
        // The refusal names the mode in octal and suggests chmod 600.
        QVERIFY(log.Pendientes().first().contains("permisos 0644"));
        QVERIFY(log.Pendientes().first().contains("chmod 600"));

        QCOMPARE(::chmod(QFile::encodeName(c.Archivo).constData(), 0600), 0);
        c.Revisa(log);
        QCOMPARE(c.Clave("1234"), QByteArray::fromHex(kClave128));
        c.Revisa(log);  // unchanged: not read or logged again
        // 5 = the four refusals plus one line for the successful load.
        QCOMPARE(log.Pendientes().size(), 5);
        QCOMPARE(log.Pendientes().last(), "Claves SIA: 1 cuenta(s) con clave en " + c.Archivo);
        for (const QString& l : log.Pendientes())
            QVERIFY(!l.contains(kClave128, Qt::CaseInsensitive));
    }

    // Only a plain file of the receiver's own account gives keys; once it has, no core dump.
    void origenDelArchivo_data() {
        QTest::addColumn<QString>("forma");
        QTest::addColumn<QString>("linea");
        // The expected start of the single log line for each setup; %1 is the key file path.
        QTest::newRow("enlace") << "enlace" << "Error leyendo claves SIA de %1: es un enlace simbólico, no se sigue";
        QTest::newRow("otro dueño") << "ajeno" << "Claves SIA: no se usa %1 porque su dueño (uid 65534) no es la cuenta";
        QTest::newRow("carpeta") << "carpeta" << "Claves SIA: no se usa %1 porque no es un archivo común";
        QTest::newRow("propio") << "propio" << "Claves SIA: 1 cuenta(s) con clave en %1";
    }
    void origenDelArchivo() {
        QFETCH(QString, forma);
        QFETCH(QString, linea);
        if (forma == "ajeno" && ::geteuid() != 0)
            QSKIP("needs root to give the file away");
        QTemporaryDir dir;
        RelojManual reloj;
        RegistroLog log(reloj);
        log.CreaPendiente();
        const QString real = dir.filePath("real.claves");
        QFile f(real);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("1234=" + kClave128 + "\n");
        f.close();
        // The real file is 0600 so that only its kind or its owner differs between rows.
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        ClavesSIA c;
        c.Archivo = dir.filePath("Kestavo.claves");
        // The key path becomes a link to the real file, a directory, or the real file moved into
        // place.
        if (forma == "enlace")
            QVERIFY(QFile::link(real, c.Archivo));
        else if (forma == "carpeta")
            QVERIFY(QDir(dir.path()).mkdir("Kestavo.claves"));
        else
            QVERIFY(QFile::rename(real, c.Archivo));
        if (forma == "ajeno")
            QCOMPARE(::chown(QFile::encodeName(c.Archivo).constData(), 65534, 65534), 0);
        c.Revisa(log);
        QCOMPARE(log.Pendientes().size(), 1);
        QVERIFY2(log.Pendientes().first().startsWith(linea.arg(c.Archivo)), qPrintable(log.Pendientes().first()));
        QCOMPARE(c.Cantidad(), forma == "propio" ? 1 : 0);
        if (forma == "propio") {
            // After keys are loaded, the process is not dumpable and its soft core-size limit is
            // 0.
            QCOMPARE(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
            rlimit l{};
            QCOMPARE(::getrlimit(RLIMIT_CORE, &l), 0);
            QCOMPARE(l.rlim_cur, rlim_t(0));
        }
    }
};

QTEST_GUILESS_MAIN(TstClavesSia)
#include "tst_claves_sia.moc"
