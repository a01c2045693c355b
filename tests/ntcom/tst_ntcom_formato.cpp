/*
 * Checks the NTCOM frame layer: the CRC, which frames are accepted, building frames and the
 * standard answers, and splitting and looking up fields. It also checks the sequence counter
 * increment and the hex Unix time built from local time, with an explicit zone offset or with the
 * process zone set through TZ.
 */
#include <QtTest>

#include <ctime>

#include "ntcom/NtcomFormato.h"

class TstNtcomFormato : public QObject {
    Q_OBJECT

private slots:
    void crc_data();
    void crc();
    void verifica_data();
    void verifica();
    void construyeDaTramaValida();
    void respuestas_data();
    void respuestas();
    void separaCampos();
    void valorYTiene_data();
    void valorYTiene();
    void tramaDeEvento();
    void csr_data();
    void csr();
    void reloj_data();
    void reloj();
    void relojDelSistema_data();
    void relojDelSistema();
};

void TstNtcomFormato::crc_data() {
    QTest::addColumn<QByteArray>("texto");
    QTest::addColumn<QString>("crc");
    // The CRC is four upper-case hex digits, FFFF for no input.
    QTest::newRow("valor de control") << QByteArray("123456789") << "29B1";
    QTest::newRow("vacio") << QByteArray() << "FFFF";
    QTest::newRow("acuse sondeo") << QByteArray("ide=001122AABBCC|00=65A1B2C3|07|!") << "C339";
    QTest::newRow("byte alto") << QByteArray("\xff\x80") << "8F78";
}

void TstNtcomFormato::crc() {
    QFETCH(QByteArray, texto);
    QFETCH(QString, crc);
    QCOMPARE(NTCOM_CRC16(texto), crc);
}

void TstNtcomFormato::verifica_data() {
    QTest::addColumn<QByteArray>("trama");
    QTest::addColumn<bool>("valida");
    QTest::newRow("sondeo") << QByteArray("ide=001122AABBCC|00=65A1B2C3|07|!C339") << true;
    // The CRC after |! is compared without regard to case.
    QTest::newRow("crc en minusculas") << QByteArray("ide=001122AABBCC|00=65A1B2C3|07|!c339") << true;
    QTest::newRow("acuse evento") << QByteArray("ide=001122AABBCC|00=65A1B2C3|07|06=0012|!D7A5") << true;
    QTest::newRow("evento") << QByteArray("ide=001122AABBCC|04=0457|06=0012|05=0457181130010036|!3CE9")
                            << true;
    QTest::newRow("crc errado en un digito") << QByteArray("ide=001122AABBCC|00=65A1B2C3|07|!C338") << false;
    QTest::newRow("crc no hex") << QByteArray("ide=001122AABBCC|00=65A1B2C3|07|!C33G") << false;
    // These frames each carry a correct CRC, so they fail only on shape: the frame must begin with
    // lower-case ide=, and |! must be followed only by the CRC.
    QTest::newRow("sin ide=") << QByteArray("id=001122AABBCC|07|!") + NTCOM_CRC16("id=001122AABBCC|07|!").toLatin1()
                              << false;
    QTest::newRow("IDE= en mayusculas") << QByteArray("IDE=AB|!") + NTCOM_CRC16("IDE=AB|!").toLatin1() << false;
    QTest::newRow("|! fuera de sitio") << QByteArray("ide=001122|!07") + NTCOM_CRC16("ide=001122|!07").toLatin1()
                                       << false;
    // 12 bytes is the shortest accepted frame: ide=AB|! plus four CRC digits. One byte less fails.
    QTest::newRow("12 caracteres") << QByteArray("ide=AB|!") + NTCOM_CRC16("ide=AB|!").toLatin1() << true;
    QTest::newRow("11 caracteres") << QByteArray("ide=A|!") + NTCOM_CRC16("ide=A|!").toLatin1() << false;
    QTest::newRow("corta") << QByteArray("ide=") << false;
    QTest::newRow("vacia") << QByteArray() << false;
}

void TstNtcomFormato::verifica() {
    QFETCH(QByteArray, trama);
    QFETCH(bool, valida);
    QCOMPARE(VerificaTramaNTCOM(trama), valida);
}

void TstNtcomFormato::construyeDaTramaValida() {
    // The character U+00E9 becomes the single byte 0xE9, so 17 characters plus four CRC digits
    // give 21 bytes.
    const QByteArray trama = ConstruyeTramaNTCOM(QStringLiteral("ide=\xe9q|11=E1:D0|!"));
    QCOMPARE(trama.size(), 21);
    QCOMPARE(trama.at(4), '\xe9');
    QVERIFY(VerificaTramaNTCOM(trama));
}

void TstNtcomFormato::respuestas_data() {
    QTest::addColumn<QByteArray>("respuesta");
    QTest::addColumn<QByteArray>("esperada");
    const QString ide = QStringLiteral("001122AABBCC");
    const QString t = QStringLiteral("65A1B2C3");
    const QByteArray sondeo("ide=001122AABBCC|00=65A1B2C3|07|!C339");
    const QByteArray acuse("ide=001122AABBCC|00=65A1B2C3|07|06=0012|!D7A5");
    QTest::newRow("simple") << RespuestaSimpleNTCOM(ide, t) << sondeo;
    QTest::newRow("evento") << RespuestaEventoNTCOM(ide, t, QStringLiteral("0012")) << acuse;
    // With an empty sequence an event answer still carries an empty 06= field, while the
    // input/output answer falls back to the plain poll answer.
    QTest::newRow("evento sin secuencia")
        << RespuestaEventoNTCOM(ide, t, QString()) << ConstruyeTramaNTCOM(QStringLiteral("ide=001122AABBCC|00=65A1B2C3|07|06=|!"));
    QTest::newRow("E/S con secuencia") << RespuestaIONTCOM(ide, t, QStringLiteral("0012")) << acuse;
    QTest::newRow("E/S sin secuencia") << RespuestaIONTCOM(ide, t, QString()) << sondeo;
}

void TstNtcomFormato::respuestas() {
    QFETCH(QByteArray, respuesta);
    QFETCH(QByteArray, esperada);
    QCOMPARE(respuesta, esperada);
    QVERIFY(VerificaTramaNTCOM(respuesta));
}

void TstNtcomFormato::separaCampos() {
    // Empty fields from doubled, leading or trailing separators are dropped.
    QCOMPARE(SeparaCampos(QStringLiteral("ide=X|04=1||06=7|")), (QStringList{"ide=X", "04=1", "06=7"}));
    QCOMPARE(SeparaCampos(QStringLiteral("|ide=X")), QStringList{"ide=X"});
    QCOMPARE(SeparaCampos(QString()), QStringList());
}

void TstNtcomFormato::valorYTiene_data() {
    QTest::addColumn<QString>("cuerpo");
    QTest::addColumn<QString>("clave");
    QTest::addColumn<QString>("valor");
    QTest::addColumn<bool>("tiene");
    // Of duplicate keys the first wins, and the value is everything after the first =.
    QTest::newRow("primera gana") << "ide=X|04=1|04=2" << "04" << "1" << true;
    QTest::newRow("valor con =") << "ide=X|18=a=b=c" << "18" << "a=b=c" << true;
    // Keys match without regard to case, and a bare key counts as present with an empty value.
    QTest::newRow("clave sin distinguir caso") << "IDE=X|07" << "ide" << "X" << true;
    QTest::newRow("clave desnuda") << "ide=X|07" << "07" << "" << true;
    // Valor skips a bare key and returns the value of a later one with the same name.
    QTest::newRow("desnuda antes que con valor") << "ide=X|16|16=A1" << "16" << "A1" << true;
    QTest::newRow("valor vacio") << "ide=X|06=" << "06" << "" << true;
    QTest::newRow("ausente") << "ide=X|04=1" << "05" << "" << false;
    // Only whole names match: neither key 051 nor a value of 05 counts as key 05.
    QTest::newRow("prefijo no basta") << "ide=X|051=1|0" << "05" << "" << false;
    QTest::newRow("valor no es nombre") << "ide=X|04=05" << "05" << "" << false;
}

void TstNtcomFormato::valorYTiene() {
    QFETCH(QString, cuerpo);
    QFETCH(QString, clave);
    QFETCH(QString, valor);
    QFETCH(bool, tiene);
    const CamposNTCOM campos(cuerpo);
    QCOMPARE(campos.Valor(clave), valor);
    QCOMPARE(campos.Tiene(clave), tiene);
}

void TstNtcomFormato::tramaDeEvento() {
    const QByteArray trama("ide=001122AABBCC|04=0457|06=0012|05=0457181130010036|!3CE9");
    QVERIFY(VerificaTramaNTCOM(trama));
    // Only four fields come back, so the |! and the CRC are not among them.
    const CamposNTCOM campos = CamposNTCOM::DeTrama(trama);
    QCOMPARE(campos.Lista.size(), 4);
    QCOMPARE(campos.Valor("ide"), QStringLiteral("001122AABBCC"));
    QCOMPARE(campos.Valor("04"), QStringLiteral("0457"));
    QCOMPARE(campos.Valor("06"), QStringLiteral("0012"));
    // Field 05 is read by fixed positions: its first four characters repeat field 04, followed by
    // a digit at 6, three characters at 7, two at 10 and three at 12.
    const QString cid = campos.Valor("05").left(16);
    QCOMPARE(cid.mid(0, 4), QStringLiteral("0457"));
    QCOMPARE(cid.mid(6, 1), QStringLiteral("1"));
    QCOMPARE(cid.mid(7, 3), QStringLiteral("130"));
    QCOMPARE(cid.mid(10, 2), QStringLiteral("01"));
    QCOMPARE(cid.mid(12, 3), QStringLiteral("003"));
}

void TstNtcomFormato::csr_data() {
    QTest::addColumn<QString>("entrada");
    QTest::addColumn<bool>("legible");
    QTest::addColumn<QString>("salida");
    // IncrementarHexGlobal adds one in place and returns the result as two upper-case digits, so
    // FF wraps to 00.
    QTest::newRow("11") << "11" << true << "12";
    QTest::newRow("FF") << "FF" << true << "00";
    QTest::newRow("FE") << "FE" << true << "FF";
    // Wider values keep only the low two digits after the increment: 1ff plus one is 200, shown as
    // 00.
    QTest::newRow("1ff") << "1ff" << true << "00";
    QTest::newRow("0a") << "0a" << true << "0B";
    QTest::newRow("un digito") << "9" << true << "0A";
    // A twenty-digit value still gives 00 instead of failing.
    QTest::newRow("muy largo") << "FFFFFFFFFFFFFFFFFFFF" << true << "00";
    // Text that is not purely hex, including empty text, blanks or a 0x prefix, returns no value
    // and leaves the string as it was.
    QTest::newRow("G1") << "G1" << false << "G1";
    QTest::newRow("vacio") << "" << false << "";
    QTest::newRow("espacio") << " 11" << false << " 11";
    QTest::newRow("prefijo 0x") << "0x11" << false << "0x11";
}

void TstNtcomFormato::csr() {
    QFETCH(QString, entrada);
    QFETCH(bool, legible);
    QFETCH(QString, salida);
    QString valor = entrada;
    const std::optional<QString> r = IncrementarHexGlobal(valor);
    QCOMPARE(r.has_value(), legible);
    if (legible) QCOMPARE(*r, salida);
    QCOMPARE(valor, salida);
}

void TstNtcomFormato::reloj_data() {
    QTest::addColumn<QDateTime>("local");
    QTest::addColumn<int>("bias");
    QTest::addColumn<bool>("verano");
    QTest::addColumn<QString>("hex");
    const QDateTime base(QDate(2024, 1, 12), QTime(15, 44, 35));
    // bias is the minutes added to local time to reach UTC, 360 for UTC-6. Summer time takes an
    // hour off: 65A1B2C3 minus 65A1A4B3 is 3600 seconds, and UTC+1 gives 25200 seconds less.
    QTest::newRow("UTC-6") << base << 360 << false << "65A1B2C3";
    QTest::newRow("UTC-6 en verano") << base << 360 << true << "65A1A4B3";
    QTest::newRow("UTC+1") << base << -60 << false << "65A15053";
    // Milliseconds round to the nearest second with halves going to the even one: the base second
    // ends in C3, so +500 gives C4 and -500 gives C2.
    QTest::newRow("medio segundo a par") << base.addMSecs(500) << 360 << false << "65A1B2C4";
    QTest::newRow("medio segundo a par, abajo") << base.addMSecs(-500) << 360 << false << "65A1B2C2";
    QTest::newRow("mas de medio") << base.addMSecs(501) << 360 << false << "65A1B2C4";
    QTest::newRow("epoca") << QDateTime(QDate(1970, 1, 1), QTime(0, 0)) << 0 << false << "00000000";
    // One second before the epoch is FFFFFFFF, so the text is the low 32 bits of a signed seconds
    // count.
    QTest::newRow("antes de la epoca") << QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59)) << 0 << false
                                       << "FFFFFFFF";
    // 2^31 seconds after the epoch shows as 80000000, not as a negative number.
    QTest::newRow("bit 31") << QDateTime(QDate(2038, 1, 19), QTime(3, 14, 8)) << 0 << false << "80000000";
}

void TstNtcomFormato::reloj() {
    QFETCH(QDateTime, local);
    QFETCH(int, bias);
    QFETCH(bool, verano);
    QFETCH(QString, hex);
    QCOMPARE(NTCOM_UnixTimeHex(local, bias, verano), hex);
}

// POSIX zone strings without a daylight rule, so the result does not depend on today's date.
void TstNtcomFormato::relojDelSistema_data() {
    QTest::addColumn<QByteArray>("zona");
    QTest::addColumn<int>("bias");
    QTest::addColumn<QString>("hex");
    QTest::newRow("UTC-6") << QByteArray("CST6") << 360 << "65A1B2C3";
    QTest::newRow("UTC+2") << QByteArray("EET-2") << -120 << "65A14243";
}

void TstNtcomFormato::relojDelSistema() {
    QFETCH(QByteArray, zona);
    QFETCH(int, bias);
    QFETCH(QString, hex);
    // The test saves both TZ's value and whether it was set, so it can restore TZ even when it was
    // unset.
    const QByteArray anterior = qgetenv("TZ");
    const bool habia = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", zona);
    // tzset makes the C library reread TZ before the zone is queried, and it runs again after the
    // restore.
    tzset();
    // The bias is in minutes west of UTC: CST6 gives 360 and EET-2 gives -120.
    const int b = BiasEstandarMinutos();
    const bool verano = EsHorarioVerano();
    // Called without a bias or summer flag, the process zone is used: CST6 gives the same text as
    // reloj's explicit UTC-6 row.
    const QString texto = NTCOM_UnixTimeHex(QDateTime(QDate(2024, 1, 12), QTime(15, 44, 35)));
    // TZ is restored before any check, because a failed QCOMPARE returns at once and would leave
    // the zone changed for later tests.
    if (habia)
        qputenv("TZ", anterior);
    else
        qunsetenv("TZ");
    tzset();
    QCOMPARE(b, bias);
    QVERIFY(!verano);
    QCOMPARE(texto, hex);
}

QTEST_GUILESS_MAIN(TstNtcomFormato)
#include "tst_ntcom_formato.moc"
