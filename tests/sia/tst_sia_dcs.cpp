/*
 * Tests for reading SIA data blocks into events, mapping events and codes to Contact ID, cutting
 * blocks down to a length limit, and splitting them into pieces to send. Each test runs
 * LeeBloqueSia first. Its BloqueSia result is then passed along with the same bytes to
 * PartesBloqueSia or PiezasSia, because events hold offsets into those bytes. Describe turns a
 * parsed block into one string that a row can compare, and tabla checks the code table as a whole.
 */
#include <QtTest>

#include "sia/SiaDcs.h"

namespace {

// "BA001@1 [BA001] cid:1 130 01 001" per event: code, number, area, own text, Contact ID form.
QString Describe(QByteArrayView bloque, const BloqueSia& b) {
    QStringList r;
    for (const EventoSia& e : b.eventos) {
        // When the event has no Contact ID form the result holds no value, and the event is shown
        // as "sia".
        const auto cid = EventoSiaACid(e);
        // inicio and fin are offsets into the block passed in, so the slice shows the raw bytes
        // the event took, including any user record before it or text after it.
        r += QString::fromLatin1(e.codigo + e.numero + '@' + e.area + " [" +
                                 bloque.sliced(e.inicio, e.fin - e.inicio).toByteArray() + "] ") +
             (cid ? "cid:" + cid->Calificador + ' ' + cid->CodEvento + ' ' + cid->Particion + ' ' + cid->Zona
                  : QStringLiteral("sia"));
    }
    return r.join(" | ");
}

}  // namespace

class TstSiaDcs : public QObject {
    Q_OBJECT
private slots:
    void lectura_data() {
        QTest::addColumn<QByteArray>("bloque");
        QTest::addColumn<QString>("eventos");  // empty: unreadable
        // "Nri1/BA001" gives area 1, code "BA" and number "001". In Contact ID the area is padded
        // to two digits and the number to three.
        QTest::newRow("simple") << QByteArray("Nri1/BA001") << "BA001@1 [BA001] cid:1 130 01 001";
        // An "ri" record between events changes the area for the events after it, so OP7 gets area
        // 12.
        QTest::newRow("varios y areas") << QByteArray("Nri2/FA003/BR004/ri12/OP7")
                                        << "FA003@2 [FA003] cid:1 110 02 003 | BR004@2 [BR004] cid:3 130 02 004 | "
                                           "OP7@12 [OP7] cid:1 401 12 007";
        // Text after '|' belongs to the event's span. Without an ri record the area is empty and
        // Contact ID uses "00".
        QTest::newRow("texto tras el evento") << QByteArray("NBA154|AHALL PIR") << "BA154@ [BA154|AHALL PIR] cid:1 130 00 154";
        QTest::newRow("nombre NM") << QByteArray("NBA155*\"HALL PIR\"NM") << "BA155@ [BA155*\"HALL PIR\"NM] cid:1 130 00 155";
        QTest::newRow("nombre entre ^") << QByteArray("Nri1CL0^VX FRONTE ^") << "CL0@1 [CL0^VX FRONTE ^] cid:3 401 01 000";
        // The user record "id12/" is kept in the span of the event it comes before; the time
        // record "ti10:30" is not.
        QTest::newRow("usuario delante") << QByteArray("Nti10:30/id12/CL012")
                                         << "CL012@ [id12/CL012] cid:3 401 00 012";
        QTest::newRow("sin N") << QByteArray("RP") << "RP@ [RP] cid:1 602 00 000";
        // Here the N is read as the first letter of code "NL" with number "01", not as a leading N
        // with code "L0".
        QTest::newRow("codigo que empieza por N") << QByteArray("NL01") << "NL01@ [NL01] cid:3 441 00 001";
        // A zone over three digits or an area over two still reads, but the event then has no
        // Contact ID form; 99 and 999 still fit.
        QTest::newRow("zona 1234") << QByteArray("Nri1/BA1234") << "BA1234@1 [BA1234] sia";
        QTest::newRow("area 123") << QByteArray("Nri123/BA01") << "BA01@123 [BA01] sia";
        QTest::newRow("area 99 zona 999") << QByteArray("Nri99/BA999") << "BA999@99 [BA999] cid:1 130 99 999";
        QTest::newRow("sin equivalente") << QByteArray("Nri2/JC12") << "JC12@2 [JC12] sia";
        // "|N" starts a second record, which has its own area.
        QTest::newRow("dos registros") << QByteArray("Nri1/BA1|Nri2/BR1") << "BA1@1 [BA1] cid:1 130 01 001 | BR1@2 [BR1] cid:3 130 02 001";
        // Each row from here on makes the whole block unreadable, a plain Contact ID string
        // included.
        QTest::newRow("ri sin numero") << QByteArray("Nri/BA1") << "";
        QTest::newRow("nombre sin cierre") << QByteArray("NBA1^HALL") << "";
        QTest::newRow("comillas sin cierre") << QByteArray("NBA1*\"HALL") << "";
        QTest::newRow("sin evento") << QByteArray("Nri1") << "";
        QTest::newRow("vacio") << QByteArray() << "";
        QTest::newRow("letra suelta") << QByteArray("Nri1/B") << "";
        QTest::newRow("contact id") << QByteArray("1130 01 001") << "";
    }
    void lectura() {
        QFETCH(QByteArray, bloque);
        QFETCH(QString, eventos);
        const auto b = LeeBloqueSia(bloque);
        QCOMPARE(b ? Describe(bloque, *b) : QString(), eventos);
    }

    // A block that does not fit is cut between events; every part reads on its own with the
    // "N", the area and the time that apply to it, and no part passes the limit unless one
    // event alone does.
    void partes_data() {
        QTest::addColumn<QByteArray>("bloque");
        QTest::addColumn<int>("limite");
        QTest::addColumn<QByteArrayList>("partes");
        // The 16-byte block fits a limit of 16 exactly. With 15 it is cut, and the second part
        // repeats "Nri1".
        QTest::newRow("cabe") << QByteArray("Nri1/BA001/BA002") << 16 << QByteArrayList{"Nri1/BA001/BA002"};
        QTest::newRow("uno por parte") << QByteArray("Nri1/BA001/BA002") << 15
                                       << QByteArrayList{"Nri1/BA001", "Nri1/BA002"};
        // The whole block is 34 bytes. The second part "Nti10:30/ri2/BA002/BA003" is exactly 24,
        // so BA003 stays with BA002, and the time record leads both parts.
        QTest::newRow("area que cambia") << QByteArray("Nti10:30/ri1/BA001/ri2/BA002/BA003") << 24
                                         << QByteArrayList{"Nti10:30/ri1/BA001", "Nti10:30/ri2/BA002/BA003"};
        // Each record keeps its own N and its text when the records are separated.
        QTest::newRow("texto con su evento") << QByteArray("NBA1|AHALL PIR|NBA2|ACOCINA") << 16
                                             << QByteArrayList{"NBA1|AHALL PIR", "NBA2|ACOCINA"};
        QTest::newRow("usuario con su evento") << QByteArray("Nri1/id5/OP1/id6/CL2") << 12
                                               << QByteArrayList{"Nri1/id5/OP1", "Nri1/id6/CL2"};
        QTest::newRow("evento mas largo que el limite") << QByteArray("NBA1^UNA ZONA CON NOMBRE LARGO^/BA2") << 10
                                                        << QByteArrayList{"NBA1^UNA ZONA CON NOMBRE LARGO^", "NBA2"};
        // A block without N is cut into parts that have no N either.
        QTest::newRow("sin N") << QByteArray("ri3/BA1/BA2") << 8 << QByteArrayList{"ri3/BA1", "ri3/BA2"};
    }
    void partes() {
        QFETCH(QByteArray, bloque);
        QFETCH(int, limite);
        QFETCH(QByteArrayList, partes);
        const auto b = LeeBloqueSia(bloque);
        QVERIFY(b);
        const QByteArrayList r = PartesBloqueSia(bloque, *b, limite);
        QCOMPARE(r, partes);
        // Read again, the parts hold the same events in the same order, with the same areas.
        QStringList antes, despues;
        for (const EventoSia& e : b->eventos)
            antes += QString::fromLatin1(e.codigo + e.numero + '@' + e.area);
        // Each part must be readable on its own, and its events are added to the same list for
        // comparison.
        for (const QByteArray& p : r) {
            const auto bp = LeeBloqueSia(p);
            QVERIFY2(bp, p.constData());
            for (const EventoSia& e : bp->eventos)
                despues += QString::fromLatin1(e.codigo + e.numero + '@' + e.area);
        }
        QCOMPARE(despues, antes);
    }

    // As SIA the block goes whole; as Contact ID each event with a Contact ID form becomes one
    // and the rest go as SIA, in the panel's order, with their context.
    void piezas_data() {
        QTest::addColumn<QByteArray>("bloque");
        QTest::addColumn<bool>("comoCid");
        QTest::addColumn<QStringList>("piezas");
        QTest::newRow("sia") << QByteArray("Nri1/BA001/JC12") << false << QStringList{"S Nri1/BA001/JC12"};
        // Worked with limit 63: "Nri1" plus nine "/BA001" is 58 bytes and a tenth would make 64,
        // so the 13 events go out as 9 and 4.
        QTest::newRow("sia largo") << "Nri1/" + QByteArray("BA001/").repeated(12) + "BA001" << false
                                   << QStringList{"S Nri1" + QString("/BA001").repeated(9), "S Nri1" + QString("/BA001").repeated(4)};
        // JC12 has no Contact ID form, so it goes as SIA, with "Nri1" in front, between the two
        // Contact ID pieces.
        QTest::newRow("cid mezclado") << QByteArray("Nri1/BA001/JC12/BR001") << true
                                      << QStringList{"CID 1 130 01 001", "S Nri1/JC12", "CID 3 130 01 001"};
        QTest::newRow("cid zona 1234") << QByteArray("Nri1/BA1234/BA2") << true
                                       << QStringList{"S Nri1/BA1234", "CID 1 130 01 002"};
        QTest::newRow("cid area 123") << QByteArray("Nri123/BA1") << true << QStringList{"S Nri123/BA1"};
        // Consecutive events without a Contact ID form join one SIA piece that keeps their area
        // changes. BA3 then gets area 02 from the last ri record.
        QTest::newRow("cid tramo con areas") << QByteArray("Nti10:30/ri1/JC1/ri2/JC2/BA3") << true
                                             << QStringList{"S Nti10:30/ri1/JC1/ri2/JC2", "CID 1 130 02 003"};
        // The Contact ID piece carries only the event, not the text after '|'.
        QTest::newRow("cid texto") << QByteArray("NBA154|AHALL PIR") << true << QStringList{"CID 1 130 00 154"};
    }
    void piezas() {
        QFETCH(QByteArray, bloque);
        QFETCH(bool, comoCid);
        QFETCH(QStringList, piezas);
        const auto b = LeeBloqueSia(bloque);
        QVERIFY(b);
        QStringList r;
        // 63 is the length limit passed on for cutting the SIA pieces.
        for (const PiezaSia& p : PiezasSia(bloque, *b, comoCid, 63))
            r += p.cid ? "CID " + p.cid->Calificador + ' ' + p.cid->CodEvento + ' ' + p.cid->Particion + ' ' + p.cid->Zona
                       : "S " + QString::fromLatin1(p.datos);
        QCOMPARE(r, piezas);
    }

    // The table is complete and consistent: every code of the published list once, every
    // Contact ID restore (3) has its alarm (1), and an alarm, its restores, its trouble and its
    // bypass pairs share one Contact ID code.
    void tabla() {
        const QList<FilaCodigoSia>& t = TablaCodigosSia();
        // The row count is fixed, so adding or removing a code means changing this number.
        QCOMPARE(t.size(), 325);
        QSet<QByteArray> codigos;
        QHash<QByteArray, QSet<char>> usos;
        for (const FilaCodigoSia& f : t) {
            QVERIFY2(f.codigo.size() == 2 && f.codigo.toUpper() == f.codigo, f.codigo.constData());
            QVERIFY2(!codigos.contains(f.codigo), f.codigo.constData());
            codigos.insert(f.codigo);
            QVERIFY(!f.nombre.isEmpty());
            QVERIFY2(f.calificador == '\0' || f.calificador == '1' || f.calificador == '3', f.codigo.constData());
            // A row has a Contact ID code exactly when its qualifier is not '\0'.
            QCOMPARE(f.cid.isEmpty(), f.calificador == '\0');
            if (f.calificador != '\0') {
                QVERIFY2(f.cid.size() == 3 && f.cid.toUInt() >= 100, f.codigo.constData());
                // usos collects, for each Contact ID code, the set of qualifiers that use it.
                usos[f.cid].insert(f.calificador);
            }
        }
        // In the 400s the qualifier tells opening from closing, and a closing may stand alone.
        for (auto it = usos.cbegin(); it != usos.cend(); ++it)
            QVERIFY2(it->contains('1') || it.key().startsWith('4'), it.key().constData());

        // Shows a code's mapping as the qualifier followed by the three-digit code, e.g. "1130",
        // or empty when there is none.
        const auto Cid = [](const QByteArray& c) {
            const auto r = CodigoSiaACid(c);
            return r ? QByteArray(1, r->first) + r->second : QByteArray();
        };
        // Either both codes map or neither does; when they map, the alarm must have qualifier '1',
        // the restore '3', and both the same three digits.
        const auto Par = [&](const QByteArray& alarma, const QByteArray& restauracion) {
            const QByteArray a = Cid(alarma), r = Cid(restauracion);
            QVERIFY2(a.isEmpty() == r.isEmpty(), (alarma + ' ' + restauracion).constData());
            if (!a.isEmpty()) {
                QVERIFY2(a[0] == '1' && r[0] == '3' && a.mid(1) == r.mid(1), (alarma + ' ' + restauracion).constData());
            }
        };
        // Each of these letters forms pairs with the letters of "AH", "AR", "TJ" and "BU", e.g.
        // "BA"/"BH". A pair is checked only when both codes are in the table.
        for (char f : QByteArray("BFGHKMPQSTUWZ")) {
            const QByteArray x(1, f);
            for (const char* p : {"AH", "AR", "TJ", "BU"})
                if (codigos.contains(x + p[0]) && codigos.contains(x + p[1]))
                    Par(x + p[0], x + p[1]);
        }
        // These pairs are checked without a presence test, so a pair where neither code maps still
        // passes.
        for (const auto& [a, r] : std::initializer_list<std::pair<const char*, const char*>>{
                 {"AT", "AR"}, {"YT", "YR"}, {"LT", "LR"}, {"ET", "ER"}, {"XT", "XR"}, {"YC", "YK"}, {"YP", "YQ"},
                 {"FS", "FV"}, {"OP", "CL"}, {"OA", "CA"}, {"OG", "CG"}, {"OQ", "CQ"}, {"OS", "CS"}, {"TS", "TE"},
                 {"VT", "VR"}, {"YA", "YH"}, {"DL", "DH"}, {"NA", "NS"}})
            Par(a, r);
    }

    void codigo_data() {
        QTest::addColumn<QByteArray>("sia");
        QTest::addColumn<QByteArray>("cid");
        // Each expected value is the qualifier followed by the code. Rows with no mapping expect
        // empty: the unknown "JC" and "ZZ", lower-case "ba", and a one-letter code.
        const std::pair<const char*, const char*> filas[] = {
            {"BA", "1130"}, {"BH", "3130"}, {"BR", "3130"}, {"CR", "1459"}, {"OR", "1401"}, {"CF", "3401"},
            {"CP", "3403"}, {"NL", "3441"}, {"KR", "3158"}, {"GR", "3151"}, {"WR", "3154"}, {"UR", "3140"},
            {"SR", "3113"}, {"ZR", "3159"}, {"JC", ""}, {"ZZ", ""}, {"ba", ""}, {"B", ""}};
        // Each row is named by its SIA code.
        for (const auto& [sia, cid] : filas)
            QTest::newRow(sia) << QByteArray(sia) << QByteArray(cid);
    }
    void codigo() {
        QFETCH(QByteArray, sia);
        QFETCH(QByteArray, cid);
        const auto r = CodigoSiaACid(sia);
        QCOMPARE(r ? QByteArray(1, r->first) + r->second : QByteArray(), cid);
    }
};

QTEST_GUILESS_MAIN(TstSiaDcs)
#include "tst_sia_dcs.moc"
