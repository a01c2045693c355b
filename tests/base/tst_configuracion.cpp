/*
 * Checks Configuracion::LeeConfiguracion against a Kestavo.ini in a temporary folder. With no
 * file, it writes every section with default values and logs a one-line summary. Out-of-range or
 * malformed values are corrected in memory, while the file keeps what it had and only gains the
 * missing keys. Old sections and an old receptor key are dropped, with the key's value moved under
 * SURGARD. An unwritable path logs an error and leaves the defaults. The two writers store only
 * their own fields.
 */
#include <QtTest>

#include "base/Configuracion.h"
#include "base/RegistroLog.h"
#include "base/Reloj.h"

namespace {
// An unopened file reads as empty, so a missing file compares as an empty string.
QString Lee(const QString& ruta) {
    QFile f(ruta);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}
// WriteOnly truncates, so the file holds exactly the given text.
void Escribe(const QString& ruta, const QString& texto) {
    QFile f(ruta);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(texto.toUtf8());
}
}

class TstConfiguracion : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    RelojManual reloj;

    QString Ruta() const { return dir.filePath("Kestavo.ini"); }

private slots:
    // Runs before each test function and each data row, so every case starts with no file.
    void init() { QFile::remove(Ruta()); }

    void archivoNuevo() {
        RegistroLog log(reloj);
        // With a pending list created, logged lines stay in Pendientes where the test can read
        // them.
        log.CreaPendiente();
        Configuracion c;
        // Set before reading with no file present, this value is the one written out, in place of
        // a default.
        c.Servidor = "10.0.0.5";
        c.LeeConfiguracion(Ruta(), log);
        QCOMPARE(Lee(Ruta()),
                 QString("[RECEPTOR]\nServidor=10.0.0.5\nPuerto=7070\nVentanaTiempoSIA=0\nSoloCifrado=0\n\n"
                         "[SOCKETS]\nTimeoutInactividad=300\nTiempoValidacion=5\nMaxConexiones=30000\n"
                         "MaxConexionesPorIP=5000\n\n"
                         "[COMUNICADORES]\nTiempoDesconexion=10\nEscrituraPruebaVida=60\nLimitaAltas=1\n\n"
                         "[COLA]\nMaxEventos=10000\nMaxHistorial=1000\n\n"
                         "[SURGARD]\nServidor=0.0.0.0\nPuerto=1025\nReceptora=01\nLinea=001\nHeartbeat=30\n"
                         "TiempoACK=4\nMaxFallasACK=3\nMostrarHeartbeat=0\nClientesPermitidos=127.0.0.1\nFormatoSIA=S\n"
                         "CuentasLargas=Q\n\n"
                         "[LOG]\nMostrarPruebasVida=0\n\n"
                         "[WEB]\nServidor=127.0.0.1\nPuerto=7080\nClientesPermitidos=127.0.0.1\n"));
        // The whole configuration is summarised in a single log line.
        QCOMPARE(log.Pendientes(),
                 QStringList{"Configuración: Receptor 10.0.0.5:7070  TimeoutInactividad=300 s  TiempoValidacion=5 s"
                             "  TiempoDesconexion=10 min  Cola=10000 eventos (historial 1000)"});
    }

    // Values out of range are clamped, bad numbers take the default; the file keeps what it had.
    void valores_data() {
        QTest::addColumn<QString>("seccion");
        QTest::addColumn<QString>("clave");
        QTest::addColumn<QString>("valor");
        QTest::addColumn<QString>("campo");
        QTest::addColumn<QString>("esperado");
        // 10 is below the minimum and is raised to 30.
        QTest::newRow("timeout 10") << "SOCKETS" << "TimeoutInactividad" << "10" << "TimeoutInactividad" << "30";
        QTest::newRow("timeout abc") << "SOCKETS" << "TimeoutInactividad" << "abc" << "TimeoutInactividad" << "300";
        // A number too large for an int is treated as invalid and falls back to the default of
        // 300.
        QTest::newRow("timeout enorme") << "SOCKETS" << "TimeoutInactividad" << "99999999999" << "TimeoutInactividad" << "300";
        QTest::newRow("validacion 0") << "SOCKETS" << "TiempoValidacion" << "0" << "TiempoValidacion" << "1";
        QTest::newRow("desconexion -5") << "COMUNICADORES" << "TiempoDesconexion" << "-5" << "TiempoDesconexion" << "0";
        QTest::newRow("maxeventos 5") << "COLA" << "MaxEventos" << "5" << "MaxEventosCola" << "10";
        QTest::newRow("historial vacio") << "COLA" << "MaxHistorial" << "" << "MaxHistorialEnviados" << "1000";
        // 5000 is above the limit and is lowered to 3600.
        QTest::newRow("heartbeat 5000") << "SURGARD" << "Heartbeat" << "5000" << "HeartbeatSeg" << "3600";
        QTest::newRow("heartbeat -1") << "SURGARD" << "Heartbeat" << "-1" << "HeartbeatSeg" << "0";
        QTest::newRow("ack 0") << "SURGARD" << "TiempoACK" << "0" << "TiempoACK" << "1";
        QTest::newRow("fallas -3") << "SURGARD" << "MaxFallasACK" << "-3" << "MaxFallasACK" << "0";
        QTest::newRow("receptora 7") << "SURGARD" << "Receptora" << "7" << "SurgardReceptora" << "07";
        // Receptora keeps two digits: 7 is padded to 07, 123 keeps its last two digits, 23, and zz
        // becomes 00.
        QTest::newRow("receptora 123") << "SURGARD" << "Receptora" << "123" << "SurgardReceptora" << "23";
        QTest::newRow("receptora zz") << "SURGARD" << "Receptora" << "zz" << "SurgardReceptora" << "00";
        // Linea is padded to three characters and upper-cased: 1a becomes 01A.
        QTest::newRow("linea 1a") << "SURGARD" << "Linea" << "1a" << "SurgardLinea" << "01A";
        // An empty value and "no" both read as 1; among these rows only "0" gives 0.
        QTest::newRow("hb vacio") << "SURGARD" << "MostrarHeartbeat" << "" << "MostrarHB" << "1";
        QTest::newRow("hb no") << "SURGARD" << "MostrarHeartbeat" << "no" << "MostrarHB" << "1";
        QTest::newRow("hb 0") << "SURGARD" << "MostrarHeartbeat" << "0" << "MostrarHB" << "0";
        // The comparison ignores case, so "cid" selects the CID format, and any other text does
        // not.
        QTest::newRow("formato sia cid") << "SURGARD" << "FormatoSIA" << "cid" << "FormatoSiaCID" << "1";
        QTest::newRow("formato sia otro") << "SURGARD" << "FormatoSIA" << "Contact ID" << "FormatoSiaCID" << "0";
        QTest::newRow("cuentas recorta") << "SURGARD" << "CuentasLargas" << "RECORTA" << "RecortaCuentasLargas" << "1";
        QTest::newRow("cuentas otro") << "SURGARD" << "CuentasLargas" << "4" << "RecortaCuentasLargas" << "0";
        QTest::newRow("ventana sia 1") << "RECEPTOR" << "VentanaTiempoSIA" << "1" << "VentanaTiempoSIA" << "1";
        QTest::newRow("ventana sia 0") << "RECEPTOR" << "VentanaTiempoSIA" << "0" << "VentanaTiempoSIA" << "0";
        // Section and key names are matched regardless of case.
        QTest::newRow("minusculas") << "sockets" << "timeoutinactividad" << "45" << "TimeoutInactividad" << "45";
        QTest::newRow("espacios") << "SOCKETS" << "TiempoValidacion" << "  7 " << "TiempoValidacion" << "7";
        QTest::newRow("sin tope") << "SOCKETS" << "MaxConexiones" << "0" << "MaxConexiones" << "0";
        // 0 is accepted for the connection limits, and -1 is raised to 0.
        QTest::newRow("tope negativo") << "SOCKETS" << "MaxConexionesPorIP" << "-1" << "MaxConexionesPorIP" << "0";
    }
    void valores() {
        QFETCH(QString, seccion);
        QFETCH(QString, clave);
        QFETCH(QString, valor);
        QFETCH(QString, campo);
        QFETCH(QString, esperado);
        const QString original = "[" + seccion + "]\n" + clave + "=" + valor + "\n";
        Escribe(Ruta(), original);
        RegistroLog log(reloj);
        Configuracion c;
        c.LeeConfiguracion(Ruta(), log);
        // Every field is turned into text, so one column of expected strings can cover ints,
        // strings and flags.
        const QMap<QString, QString> campos{
            {"TimeoutInactividad", QString::number(c.TimeoutInactividad)},
            {"TiempoValidacion", QString::number(c.TiempoValidacion)},
            {"MaxConexiones", QString::number(c.MaxConexiones)},
            {"MaxConexionesPorIP", QString::number(c.MaxConexionesPorIP)},
            {"TiempoDesconexion", QString::number(c.TiempoDesconexion)},
            {"MaxEventosCola", QString::number(c.MaxEventosCola)},
            {"MaxHistorialEnviados", QString::number(c.MaxHistorialEnviados)},
            {"HeartbeatSeg", QString::number(c.HeartbeatSeg)},
            {"TiempoACK", QString::number(c.TiempoACK)},
            {"MaxFallasACK", QString::number(c.MaxFallasACK)},
            {"SurgardReceptora", c.SurgardReceptora},
            {"SurgardLinea", c.SurgardLinea},
            {"MostrarHB", c.MostrarHB ? "1" : "0"},
            {"VentanaTiempoSIA", c.VentanaTiempoSIA ? "1" : "0"},
            {"FormatoSiaCID", c.FormatoSiaCID ? "1" : "0"},
            {"RecortaCuentasLargas", c.RecortaCuentasLargas ? "1" : "0"},
            {"Puerto", c.Puerto}};
        QCOMPARE(campos.value(campo), esperado);
        // The original text stays at the start unchanged; missing keys are added after it, and
        // corrected values are not written back.
        QVERIFY2(Lee(Ruta()).startsWith(original), qPrintable(Lee(Ruta())));
        // The same key is not written twice under another case.
        QCOMPARE(Lee(Ruta()).count(QRegularExpression("(^|\\n)" + clave + "=", QRegularExpression::CaseInsensitiveOption)), 1);
    }

    void receptorHeredadoYSeccionesViejas() {
        // Holds the old sections SERVIDOR, CENTRAL and BRINTAL, plus an old RECEPTOR key inside
        // the RECEPTOR section.
        Escribe(Ruta(), "[SERVIDOR]\nX=1\n\n[RECEPTOR]\nServidor=1.2.3.4\nRECEPTOR=5\n[CENTRAL]\nY=2\n[BRINTAL]\n");
        RegistroLog log(reloj);
        Configuracion c;
        c.LeeConfiguracion(Ruta(), log);
        // The old RECEPTOR=5 key becomes the Surgard receptora, padded to 05.
        QCOMPARE(c.SurgardReceptora, QString("05"));
        QCOMPARE(c.Servidor, QString("1.2.3.4"));
        const QString texto = Lee(Ruta());
        // The moved value is written under SURGARD, and the old key and sections are gone from the
        // file.
        QVERIFY(texto.contains("[SURGARD]\nServidor=0.0.0.0\nPuerto=1025\nReceptora=05\n"));
        for (const char* fuera : {"SERVIDOR", "CENTRAL", "BRINTAL", "RECEPTOR=5", "X=1"})
            QVERIFY2(!texto.contains(fuera), fuera);
    }

    void carpetaSoloLectura() {
        RegistroLog log(reloj);
        log.CreaPendiente();
        Configuracion c;
        // The folders do not exist, so the file can be neither read nor created.
        const QString ruta = dir.filePath("no/existe/Kestavo.ini");
        c.LeeConfiguracion(ruta, log);
        // The error line comes first, followed by one more line.
        QCOMPARE(log.Pendientes().size(), 2);
        QVERIFY(log.Pendientes().first().startsWith("Error leyendo " + ruta + ": "));
        // Reading fails, but the defaults remain in effect.
        QCOMPARE(c.TimeoutInactividad, 300);
    }

    void escritores() {
        RegistroLog log(reloj);
        Configuracion c;
        c.LeeConfiguracion(Ruta(), log);
        // Stores the flag in the file without a call to GuardaConfigSurgard.
        c.GuardaMostrarPruebasVida(true);
        c.SurgardReceptora = "07";
        c.HeartbeatSeg = 60;
        c.MostrarHB = true;
        c.TiempoACK = 9; // not written by the panel
        c.GuardaConfigSurgard(log);
        // A fresh object reads back only what the file now holds.
        Configuracion otra;
        otra.LeeConfiguracion(Ruta(), log);
        QVERIFY(otra.MostrarPruebasVida);
        QCOMPARE(otra.SurgardReceptora, QString("07"));
        QCOMPARE(otra.HeartbeatSeg, 60);
        QVERIFY(otra.MostrarHB);
        // TiempoACK is back to the default of 4, because GuardaConfigSurgard does not write it.
        QCOMPARE(otra.TiempoACK, 4);
    }
};

QTEST_GUILESS_MAIN(TstConfiguracion)
#include "tst_configuracion.moc"
