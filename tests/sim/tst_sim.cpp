#include <QtTest>

#include <QEventLoop>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "SimPrueba.h"
#include "sim/Latencias.h"
#include "sim/Verifica.h"
#include "tramas/TramasSurgard.h"

using namespace sim;

// Declared here and registered in initTestCase so both types can be QTest data columns.
Q_DECLARE_METATYPE(sim::Veredicto)
Q_DECLARE_METATYPE(sim::TipoSurgard)

namespace {

const Identidad kId{"1234", "001A2B3C4D5E"};
const QString kIde = QStringLiteral("001A2B3C4D5E");
const QString kReloj = QStringLiteral("65A1B2C3");

// Takes the frame by value, so the caller's copy stays intact; i must be a valid index.
QByteArray CambiaByte(QByteArray t, int i, char c) {
    t[i] = c;
    return t;
}

// The hex form goes to the tool as --key, and the raw bytes go to the receiver side.
const QByteArray kClaveHex = "2B7E151628AED2A6ABF7158809CF4F3C";
const QByteArray kClave = QByteArray::fromHex(kClaveHex);

// The receiver's side of one frame: what the project's own handlers answer, or nothing.
// Standard DC-09 frames are held to the time window, encrypted ones with kClave.
QByteArray RespuestaReceptor(const QByteArray& trama, VeredictoDC09* veredicto = nullptr) {
    // A leading LF marks a SIA or DC-09 frame. chopped(1) drops the trailing CR that
    // ReceptorDePrueba keeps when it cuts frames. The plain SIA check is tried first, and the
    // DC-09 reader runs only if that check refuses the frame.
    if (trama.startsWith('\n')) {
        const ResultadoSIA r = ValidaSIA(trama.chopped(1));
        if (r.evento_ok)
            return ::AckSIA(r);
        TramaDC09 t;
        QByteArray k;
        // Every account gets kClave. The lambda stores the key in k only when the reader asks for
        // one, so the answer is encrypted only for an encrypted frame.
        const LecturaDC09 l = LeeTramaDC09(trama.chopped(1), [&](const QByteArray&) { return k = kClave; }, t);
        const QDateTime ahora = QDateTime::currentDateTimeUtc();
        // true turns the time window on, and the stamp is judged against the current UTC time.
        const VeredictoDC09 v = AnalizaDC09(l, t, true, ahora);
        if (veredicto)
            *veredicto = v;
        // Only an ACK is sent back; any other verdict gives silence.
        return v.respuesta == RespuestaDC09::ACK ? RespuestaDC09Bytes(v.respuesta, t, k, ahora) : QByteArray();
    }
    // Field 05 marks an NTCOM event, answered with the sequence from field 06. A frame without it
    // is answered as a poll.
    if (!VerificaTramaNTCOM(trama))
        return {};
    const CamposNTCOM campos = CamposNTCOM::DeTrama(trama);
    const QString ide = campos.Valor(QStringLiteral("ide"));
    if (campos.Tiene(QStringLiteral("05")))
        return RespuestaEventoNTCOM(ide, kReloj, campos.Valor(QStringLiteral("06")));
    return RespuestaSimpleNTCOM(ide, kReloj);
}

// Communicator port stand-in: cuts SIA (LF..CR) and NTCOM ("ide=".."|!"+4) frames and answers
// them right, with one byte changed, or not at all.
class ReceptorDePrueba : public QTcpServer {
public:
    enum Modo { Bien, ByteCambiado, Callado };
    explicit ReceptorDePrueba(Modo m) : modo(m) {
        // The loop takes every connection waiting at once. Each socket then feeds its own buffer
        // through Atiende.
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection())
                connect(s, &QTcpSocket::readyRead, this, [this, s] { Atiende(s); });
        });
        // Port 0 lets the system pick a free port, which the test reads back with serverPort.
        listen(QHostAddress::LocalHost, 0);
    }

private:
    // Bytes pile up per socket until a whole frame is there. A SIA frame runs from LF to the first
    // CR, inclusive; with no CR yet, indexOf gives -1, so fin is 0 and the bytes wait. An NTCOM
    // frame ends 4 bytes after "|!", hence p + 6. A buffer starting with anything else is left as
    // is.
    void Atiende(QTcpSocket* s) {
        QByteArray& b = buffers[s];
        b += s->readAll();
        for (;;) {
            qsizetype fin = -1;
            if (b.startsWith('\n'))
                fin = b.indexOf('\r') + 1;
            else if (b.startsWith("ide=")) {
                const qsizetype p = b.indexOf("|!");
                fin = p >= 0 && b.size() >= p + 6 ? p + 6 : 0;
            }
            if (fin <= 0)
                return;
            QByteArray r = RespuestaReceptor(b.left(fin));
            b.remove(0, fin);
            // The frame is consumed but not answered, so the tool runs into its timeout.
            if (modo == Callado)
                continue;
            // Byte 10 is flipped between 'X' and 'Y', so it always differs from what the receiver
            // built; answers of 10 bytes or fewer go out unchanged.
            if (modo == ByteCambiado && r.size() > 10)
                r[10] = r[10] == 'X' ? 'Y' : 'X';
            s->write(r);
        }
    }
    Modo modo;
    QHash<QTcpSocket*, QByteArray> buffers;
};

// Sur-Gard port stand-in: sends the frames one at a time, each after the answer to the one
// before, and keeps the answers. A first NAK makes it send the same frame again, a second
// one moves on.
class SalidaDePrueba : public QTcpServer {
public:
    // The first frame goes out on connection, and every byte read back is taken as one answer. An
    // ACK, or a second answer to the same frame, moves to the next frame; any other first answer
    // sends the same frame again. For example, a bad frame answered NAK, NAK is sent twice and
    // then skipped, giving the "malformada" row's ACK NAK NAK ACK.
    explicit SalidaDePrueba(QList<QByteArray> t) : tramas(std::move(t)) {
        connect(this, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* s = nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, this, [this, s] {
                for (char c : s->readAll()) {
                    respuestas += c;
                    if (c == SG_ACK || repetida) {
                        ++siguiente;
                        repetida = false;
                    } else {
                        repetida = true;
                    }
                    Envia(s);
                }
            });
            Envia(s);
        });
        listen(QHostAddress::LocalHost, 0);
    }
    // Every answer byte, in the order it arrived.
    QByteArray respuestas;

private:
    void Envia(QTcpSocket* s) {
        // Past the last frame nothing more is sent.
        if (siguiente < tramas.size())
            s->write(tramas[siguiente]);
    }
    QList<QByteArray> tramas;
    int siguiente = 0;
    bool repetida = false;
};

}  // namespace

class TstSim : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // Needed before the data functions add rows of these types.
        qRegisterMetaType<Veredicto>();
        qRegisterMetaType<TipoSurgard>();
    }

    // What the tool sends is accepted by the receiver's own checks, and the answer it expects
    // is the one the receiver builds.
    void tramasAceptadas_data() {
        QTest::addColumn<QByteArray>("trama");
        QTest::addColumn<QByteArray>("esperada");
        // sim::AckSIA is the answer the tool expects, while ::AckSIA in RespuestaReceptor is the
        // one the receiver builds; the test requires them to match.
        QTest::newRow("sia poll") << PollSIA(1, kId) << sim::AckSIA(1, "1234");
        QTest::newRow("sia evento") << EventoSIA(9999, kId, EventoNumero(12345)) << sim::AckSIA(9999, "1234");
        QTest::newRow("ntcom poll") << PollNTCOM(kId) << RespuestaSimpleNTCOM(kIde, kReloj);
        QTest::newRow("ntcom evento") << EventoNTCOM(42, kId, EventoNumero(7))
                                      << RespuestaEventoNTCOM(kIde, kReloj, QStringLiteral("0042"));
    }
    void tramasAceptadas() {
        QFETCH(QByteArray, trama);
        QFETCH(QByteArray, esperada);
        QCOMPARE(RespuestaReceptor(trama), esperada);
    }

    // Every header form, every event kind and both polls, plain and encrypted: the receiver
    // takes each with the intended event and its answer passes the tool's own check.
    void tramasDC09_data() {
        // Six header forms, each plain and encrypted, with one row per event class and polls with
        // sequences 7 and 8. That gives 12 × (CLASES_DC09 + 2) rows.
        QTest::addColumn<int>("indice");
        QTest::addColumn<int>("zona");  // -1: a poll
        QTest::addColumn<quint32>("seq");
        QTest::addColumn<QByteArray>("clave");
        for (int i = 0; i < 6; ++i)
            for (const QByteArray& clave : {QByteArray(), kClave}) {
                const char* cifrada = clave.isEmpty() ? "" : " cifrada";
                for (int zona = 0; zona < CLASES_DC09; ++zona)
                    QTest::addRow("forma %d clase %d%s", i, zona, cifrada) << i << zona << 7u << clave;
                for (quint32 seq : {7u, 8u})
                    QTest::addRow("forma %d poll seq %u%s", i, seq, cifrada) << i << -1 << seq << clave;
            }
    }
    void tramasDC09() {
        QFETCH(int, indice);
        QFETCH(int, zona);
        QFETCH(quint32, seq);
        QFETCH(QByteArray, clave);
        const FormaDC09 f = FormaDC09De(quint32(indice));
        // Decimal(4321, anchoCuenta) fits the account to the width the header form needs.
        const Identidad id{Decimal(4321, f.anchoCuenta), "001A2B3C4D5E"};
        const QDateTime ahora = QDateTime::currentDateTimeUtc();
        // EventoNumero splits the number into partition and zone (12345 gives 12 and 345 in
        // eventoLlevaSusCampos), so 12000 + zona selects the zone and, through it, the class.
        const EventoCID e = EventoNumero(quint32(12000 + qMax(zona, 0)));
        const QByteArray trama = zona >= 0 ? EventoDC09(seq, id, f, e, clave, ahora) : PollDC09(seq, id, f, clave, ahora);
        VeredictoDC09 v;
        const QByteArray r = RespuestaReceptor(trama, &v);
        QCOMPARE(RevisaAckDC09(r, seq, id, f, clave).veredicto, Veredicto::Correcta);
        // Losing the last byte makes the answer incomplete, not wrong.
        QCOMPARE(RevisaAckDC09(r.chopped(1), seq, id, f, clave).veredicto, Veredicto::Incompleta);
        // Toggling the byte three from the end between '0' and '1' must make the answer wrong.
        QCOMPARE(RevisaAckDC09(CambiaByte(r, r.size() - 3, r[r.size() - 3] == '0' ? '1' : '0'), seq, id, f, clave).veredicto,
                 Veredicto::Erronea);
        QCOMPARE(v.UltimaMac, QStringLiteral("00:1A:2B:3C:4D:5E"));
        QCOMPARE(v.Cuenta, QString::fromLatin1(id.cuenta));
        QCOMPARE(v.pooll, zona < 0);
        const ClaseDC09 k = ClaseDC09De(e.zona, f.anchoCuenta);
        // Only the AdmCid class yields a Contact ID event; every other class yields a SIA block in
        // v.sia.
        QCOMPARE(v.eventos.size(), zona >= 0 && k == ClaseDC09::AdmCid ? 1 : 0);
        QCOMPARE(v.sia.has_value(), zona >= 0 && k != ClaseDC09::AdmCid);
        if (!v.eventos.isEmpty())
            QCOMPARE(v.eventos.first(), (CamposCID{"1", "130", "12", e.zona}));
        if (v.sia) {
            QCOMPARE(v.bloqueSia, DatosSiaDC09(k, e));
            QCOMPARE(v.extendidosSia, ExtendidosDC09(k));
        }
    }

    void eventoLlevaSusCampos() {
        const ResultadoSIA r = ValidaSIA(EventoSIA(5, kId, EventoNumero(12345)).chopped(1));
        QCOMPARE(r.Cuenta, QStringLiteral("1234"));
        QCOMPARE(r.Particion, QStringLiteral("12"));
        QCOMPARE(r.Zona, QStringLiteral("345"));
        QCOMPARE(r.UltimaMac, QStringLiteral("00:1A:2B:3C:4D:5E"));
        const CamposNTCOM n = CamposNTCOM::DeTrama(EventoNTCOM(5, kId, EventoNumero(12345)));
        // The NTCOM field 05 carries the Contact ID string of the same event.
        QCOMPARE(n.Valor(QStringLiteral("05")), QStringLiteral("1234181130123450"));
    }

    void ackSia_data() {
        // The reference answer comes from the receiver's own builder, with sequence 0007, line L0
        // and account 1234.
        const QByteArray ack = ::AckSIA([] {
            ResultadoSIA r;
            r.SEQ = QStringLiteral("0007");
            r.Lpref = QStringLiteral("L0");
            r.acct = QStringLiteral("1234");
            return r;
        }());
        QTest::addColumn<QByteArray>("recibido");
        QTest::addColumn<Veredicto>("veredicto");
        QTest::newRow("exacto") << ack << Veredicto::Correcta;
        // Bytes after a whole ACK don't spoil it; longitud counts only the ACK, as checked in
        // ackSia.
        QTest::newRow("con datos detras") << ack + "\n12" << Veredicto::Correcta;
        QTest::newRow("nada") << QByteArray() << Veredicto::Incompleta;
        QTest::newRow("a medias") << ack.left(20) << Veredicto::Incompleta;
        // Byte 1 is the first CRC digit, since the CRC follows the LF.
        QTest::newRow("crc") << CambiaByte(ack, 1, ack[1] == '0' ? '1' : '0') << Veredicto::Erronea;
        // Lower-casing the whole answer also lower-cases the CRC, and that makes it wrong.
        QTest::newRow("crc minusculas") << ack.toLower() << Veredicto::Erronea;
        // The offsets follow the layout LF, 4 CRC digits, 4 length digits, "\"ACK\"" at 9..13,
        // sequence 0007 at 14..17, L0 at 18..19, '#' at 20 and account at 21..24. So 17 is the
        // last sequence digit, 19 the line digit and 23 the third account digit.
        QTest::newRow("secuencia") << CambiaByte(ack, 17, '8') << Veredicto::Erronea;
        QTest::newRow("cuenta") << CambiaByte(ack, 23, '5') << Veredicto::Erronea;
        QTest::newRow("prefijo L1") << CambiaByte(ack, 19, '1') << Veredicto::Erronea;
        // The answer must end in CR.
        QTest::newRow("sin CR") << CambiaByte(ack, ack.size() - 1, '\n') << Veredicto::Erronea;
        // A wrong first byte is judged at once, without waiting for the rest.
        QTest::newRow("primer byte mal, resto sin llegar") << QByteArray("X") << Veredicto::Erronea;
    }
    void ackSia() {
        QFETCH(QByteArray, recibido);
        QFETCH(Veredicto, veredicto);
        const Revision r = RevisaAckSIA(recibido, 7, "1234");
        QCOMPARE(r.veredicto, veredicto);
        if (veredicto == Veredicto::Correcta)
            QCOMPARE(r.longitud, sim::AckSIA(7, "1234").size());
    }

    void respuestaNtcom_data() {
        const QByteArray evento = RespuestaEventoNTCOM(kIde, kReloj, QStringLiteral("0042"));
        const QByteArray poll = RespuestaSimpleNTCOM(kIde, kReloj);
        QTest::addColumn<QByteArray>("recibido");
        QTest::addColumn<bool>("esEvento");
        QTest::addColumn<Veredicto>("veredicto");
        QTest::newRow("evento") << evento << true << Veredicto::Correcta;
        QTest::newRow("poll") << poll << false << Veredicto::Correcta;
        // Any clock value of eight upper-case hex digits passes; a shorter or lower-case clock is
        // wrong.
        QTest::newRow("otro reloj") << RespuestaEventoNTCOM(kIde, QStringLiteral("00000001"), QStringLiteral("0042"))
                                    << true << Veredicto::Correcta;
        QTest::newRow("a medias") << evento.chopped(2) << true << Veredicto::Incompleta;
        // An event answer must carry the event's sequence, and a poll answer must not carry one.
        QTest::newRow("poll sin secuencia a un evento") << poll << true << Veredicto::Erronea;
        QTest::newRow("secuencia a un poll") << evento << false << Veredicto::Erronea;
        QTest::newRow("otra secuencia") << RespuestaEventoNTCOM(kIde, kReloj, QStringLiteral("0043")) << true
                                        << Veredicto::Erronea;
        QTest::newRow("otro ide") << RespuestaEventoNTCOM(QStringLiteral("001A2B3C4D5F"), kReloj, QStringLiteral("0042"))
                                  << true << Veredicto::Erronea;
        QTest::newRow("reloj corto") << RespuestaEventoNTCOM(kIde, QStringLiteral("65A1B2C"), QStringLiteral("0042"))
                                     << true << Veredicto::Erronea;
        QTest::newRow("reloj minusculas")
            << RespuestaEventoNTCOM(kIde, QStringLiteral("65a1b2c3"), QStringLiteral("0042")) << true
            << Veredicto::Erronea;
        // Flipping the last checksum digit between '0' and '1' must be caught.
        QTest::newRow("checksum") << CambiaByte(evento, evento.size() - 1, evento.endsWith('0') ? '1' : '0') << true
                                  << Veredicto::Erronea;
        // FB05: the receiver writes it in upper case, so lower case is a fault.
        QTest::newRow("checksum minusculas") << evento.chopped(4) + evento.right(4).toLower() << true
                                             << Veredicto::Erronea;
    }
    void respuestaNtcom() {
        QFETCH(QByteArray, recibido);
        QFETCH(bool, esEvento);
        QFETCH(Veredicto, veredicto);
        QCOMPARE(RevisaRespuestaNTCOM(recibido, kId.mac, "0042", esEvento).veredicto, veredicto);
    }

    void tramaSurgard_data() {
        QTest::addColumn<QByteArray>("trama");
        QTest::addColumn<TipoSurgard>("tipo");
        const QByteArray evento = QByteArray::fromHex("3530313030312031383237363845313330303130303514");
        const QByteArray hb = QByteArray::fromHex("3130313030302020202020202020202020402020202014");
        // The offsets changed in the rows below follow the row names: 0 for the type, 4 for the
        // line, 7 for the 18 marker, 10 for the account, 13 for the qualifier, 21 for the zone and
        // 22 for the DC4 end. An event frame must be exactly 23 bytes long.
        QTest::newRow("evento") << evento << TipoSurgard::Evento;
        QTest::newRow("heartbeat") << hb << TipoSurgard::Heartbeat;
        QTest::newRow("construida") << TramaSurgardCID("02", "003", "B1F", "3", "601", "1", "7") << TipoSurgard::Evento;
        QTest::newRow("restauracion P") << CambiaByte(evento, 13, 'P') << TipoSurgard::Evento;
        QTest::newRow("corta") << evento.left(21) + char(SG_DC4) << TipoSurgard::Malformada;
        QTest::newRow("larga") << evento.left(22) + "0" + char(SG_DC4) << TipoSurgard::Malformada;
        QTest::newRow("sin DC4") << CambiaByte(evento, 22, '\r') << TipoSurgard::Malformada;
        QTest::newRow("calificador X") << CambiaByte(evento, 13, 'X') << TipoSurgard::Malformada;
        QTest::newRow("cuenta minuscula") << CambiaByte(evento, 10, 'b') << TipoSurgard::Malformada;
        QTest::newRow("sin 18") << CambiaByte(evento, 7, '2') << TipoSurgard::Malformada;
        QTest::newRow("linea no decimal") << CambiaByte(evento, 4, 'A') << TipoSurgard::Malformada;
        QTest::newRow("zona con blanco") << CambiaByte(evento, 21, ' ') << TipoSurgard::Malformada;
        // In a heartbeat, the line must stay blank and offset 17 must hold '@'.
        QTest::newRow("heartbeat con linea") << CambiaByte(hb, 5, '1') << TipoSurgard::Malformada;
        QTest::newRow("heartbeat sin arroba") << CambiaByte(hb, 17, ' ') << TipoSurgard::Malformada;
        QTest::newRow("otro tipo") << CambiaByte(evento, 0, '6') << TipoSurgard::Malformada;

        const QByteArray q = TramaSurgardCID58("01", "001", "123456", "3", "401", "02", "015");
        QTest::newRow("58") << q << TipoSurgard::Evento58;
        QTest::newRow("58 con 18") << CambiaByte(q, 7, '1') << TipoSurgard::Malformada;
        // A 58 frame must be whole; a frame cut to 27 bytes plus DC4 is malformed.
        QTest::newRow("58 corta") << q.left(27) + char(SG_DC4) << TipoSurgard::Malformada;
        QTest::newRow("58 cuenta con blanco") << CambiaByte(q, 12, ' ') << TipoSurgard::Malformada;
        // "S" frames: the block each kind of simulated panel sends, as it sent it.
        const auto S = [](const char* cuenta, quint32 n, ClaseDC09 k, const QByteArray& extendidos) {
            return TramaSurgardSIA("01", "001", cuenta, DatosSiaDC09(k, EventoNumero(n)), extendidos);
        };
        QTest::newRow("S robo") << S("1234", 12345, ClaseDC09::Robo, {}) << TipoSurgard::EventoSia;
        QTest::newRow("S texto") << S("123456", 12002, ClaseDC09::Texto, {}) << TipoSurgard::EventoSia;
        QTest::newRow("S nombre") << S("1234", 3, ClaseDC09::Nombre, {}) << TipoSurgard::EventoSia;
        QTest::newRow("S zona 1005") << S("1234", 5, ClaseDC09::ZonaGrande, {}) << TipoSurgard::EventoSia;
        QTest::newRow("S grupo 112") << S("1234", 12006, ClaseDC09::SinContactId, {}) << TipoSurgard::EventoSia;
        QTest::newRow("S extendido") << S("1234", 7, ClaseDC09::Extendido, "[X0W12345]") << TipoSurgard::EventoSia;
        QTest::newRow("S cuenta 16 robo") << S("0000000000004321", 8, ClaseDC09::Robo, {}) << TipoSurgard::EventoSia;
        QTest::newRow("S sin su extendido") << S("1234", 7, ClaseDC09::Extendido, {}) << TipoSurgard::Malformada;
        QTest::newRow("S otra clase") << S("1234", 3, ClaseDC09::Texto, {}) << TipoSurgard::Malformada;
        QTest::newRow("S de un ADM-CID") << S("1234", 8, ClaseDC09::Robo, {}) << TipoSurgard::Malformada;
        const QByteArray texto = S("1234", 2, ClaseDC09::Texto, {});
        QTest::newRow("S texto cambiado") << CambiaByte(texto, texto.size() - 4, 'X') << TipoSurgard::Malformada;
        QTest::newRow("S sin DC4") << texto.chopped(1) << TipoSurgard::Malformada;
        // An account of only 2 characters is refused.
        QTest::newRow("S cuenta de 2") << S("12", 1, ClaseDC09::Robo, {}) << TipoSurgard::Malformada;
    }
    void tramaSurgard() {
        QFETCH(QByteArray, trama);
        QFETCH(TipoSurgard, tipo);
        QCOMPARE(RevisaTramaSurgard(trama), tipo);
    }

    void latencias() {
        Latencias l;
        // Notes every value from 1 to 100000 once, so the exact median is 50000 and the exact 99th
        // percentile is 99000.
        for (quint64 v = 1; v <= 100000; ++v)
            l.Anota(v);
        QCOMPARE(l.Maximo(), quint64(100000));
        // The estimate may be off by up to 1% of the exact value: 500 for the median and 990 for
        // the 99th percentile.
        QVERIFY(qAbs(double(l.Percentil(0.5)) - 50000) <= 500);
        QVERIFY(qAbs(double(l.Percentil(0.99)) - 99000) <= 990);
        // The 100th percentile must equal the maximum exactly.
        QCOMPARE(l.Percentil(1.0), quint64(100000));
    }

    // The tool against a stand-in receiver: every fault of the answers shows in its counts
    // and exit status.
    void comunicadores_data() {
        QTest::addColumn<int>("modo");
        QTest::addColumn<QStringList>("opciones");
        // cifra names the counter that must equal "sent"; the other two answer counters must stay
        // at zero. The exit code is 0 only when every frame was answered right.
        QTest::addColumn<QString>("cifra");  // the count that must equal the frames sent
        QTest::addColumn<int>("codigo");
        const QStringList tormenta{"--storm", "--count", "4"};
        QTest::newRow("sia bien") << int(ReceptorDePrueba::Bien) << tormenta << "answered" << 0;
        QTest::newRow("ntcom bien") << int(ReceptorDePrueba::Bien) << tormenta + QStringList{"--protocol", "ntcom"}
                                    << "answered" << 0;
        QTest::newRow("mezcla eventos bien")
            << int(ReceptorDePrueba::Bien) << tormenta + QStringList{"--protocol", "mix", "--events-per-second", "max"}
            << "answered" << 0;
        QTest::newRow("seguidos bien")
            << int(ReceptorDePrueba::Bien)
            << QStringList{"--count", "3", "--protocol", "mix", "--events-per-second", "max", "--duration", "0.3"}
            << "answered" << 0;
        const QStringList dc09{"--storm", "--count", "5", "--protocol", "dc09"};
        QTest::newRow("dc09 bien") << int(ReceptorDePrueba::Bien) << dc09 << "answered" << 0;
        QTest::newRow("dc09 eventos seguidos bien")
            << int(ReceptorDePrueba::Bien)
            << QStringList{"--count", "5", "--protocol", "dc09", "--events-per-second", "max", "--duration", "0.3"}
            << "answered" << 0;
        QTest::newRow("dc09 cifrado bien") << int(ReceptorDePrueba::Bien)
                                           << dc09 + QStringList{"--key", QString::fromLatin1(kClaveHex)} << "answered" << 0;
        QTest::newRow("dc09 cifrado byte cambiado")
            << int(ReceptorDePrueba::ByteCambiado) << dc09 + QStringList{"--key", QString::fromLatin1(kClaveHex)}
            << "wrong" << 1;
        QTest::newRow("sia byte cambiado") << int(ReceptorDePrueba::ByteCambiado) << tormenta << "wrong" << 1;
        QTest::newRow("ntcom byte cambiado") << int(ReceptorDePrueba::ByteCambiado)
                                             << tormenta + QStringList{"--protocol", "ntcom"} << "wrong" << 1;
        // A 0.2 s timeout keeps the silent runs short.
        QTest::newRow("sia callado") << int(ReceptorDePrueba::Callado) << tormenta + QStringList{"--timeout", "0.2"}
                                     << "unanswered" << 1;
        QTest::newRow("ntcom callado") << int(ReceptorDePrueba::Callado)
                                       << tormenta + QStringList{"--protocol", "ntcom", "--timeout", "0.2"}
                                       << "unanswered" << 1;
    }
    void comunicadores() {
        QFETCH(int, modo);
        QFETCH(QStringList, opciones);
        QFETCH(QString, cifra);
        QFETCH(int, codigo);
        ReceptorDePrueba receptor{ReceptorDePrueba::Modo(modo)};
        QVERIFY(receptor.isListening());
        const Corrida c =
            Ejecuta(QStringList{"communicators", "--port", QString::number(receptor.serverPort())} + opciones);
        QCOMPARE(c.codigo, codigo);
        QVERIFY(c.Cifra("sent") > 0);
        QCOMPARE(c.Cifra(cifra.toLatin1()), c.Cifra("sent"));
        // Only the counter the row names may be non-zero.
        for (const char* otra : {"answered", "wrong", "unanswered"})
            if (cifra != QLatin1String(otra))
                QCOMPARE(c.Cifra(otra), 0.0);
    }

    void automatizacion_data() {
        const QByteArray a = TramaSurgardCID("01", "001", "1234", "1", "130", "00", "001");
        const QByteArray b = TramaSurgardCID("01", "001", "1234", "1", "130", "00", "002");
        const QByteArray hb = TramaSurgardHeartbeat("01");
        const QByteArray mala = CambiaByte(b, 13, 'X');
        QTest::addColumn<QList<QByteArray>>("tramas");
        QTest::addColumn<QStringList>("opciones");
        QTest::addColumn<QByteArray>("respuestas");
        // cifras lists events delivered, heartbeats, duplicates and malformed frames, in that
        // order.
        QTest::addColumn<QList<int>>("cifras");  // events delivered, heartbeats, duplicates, malformed
        QTest::addColumn<int>("codigo");
        const QByteArray ack(1, SG_ACK), nak(1, SG_NAK);
        QTest::newRow("limpio") << QList<QByteArray>{hb, a, b} << QStringList{"--expect", "2"} << ack + ack + ack
                                << QList<int>{2, 1, 0, 0} << 0;
        // The same event sent twice is acknowledged both times but counted as a duplicate, and the
        // exit code becomes 1.
        QTest::newRow("duplicado") << QList<QByteArray>{a, a, b} << QStringList{"--expect", "2"} << ack + ack + ack
                                   << QList<int>{2, 0, 1, 0} << 1;
        // mala is NAKed, sent again and NAKed again, and both refusals count as malformed.
        QTest::newRow("malformada") << QList<QByteArray>{a, mala, b} << QStringList{"--expect", "2"}
                                    << ack + nak + nak + ack << QList<int>{2, 0, 0, 2} << 1;
        // The refused frame comes again and is taken: no duplicate.
        QTest::newRow("nak cada 2") << QList<QByteArray>{a, b} << QStringList{"--expect", "2", "--nak-every", "2"}
                                    << ack + nak + ack << QList<int>{2, 0, 0, 0} << 0;
        const QByteArray q = TramaSurgardCID58("01", "001", "12345", "1", "130", "00", "001");
        const QByteArray s = TramaSurgardSIA("01", "001", "1234", "Nri00/BA002|AHALL PIR");
        QTest::newRow("58 y S") << QList<QByteArray>{q, s, hb} << QStringList{"--expect", "2"} << ack + ack
                                << QList<int>{2, 0, 0, 0} << 0;
        // The changed S frame is refused twice, so 2 frames are counted as malformed; then the 58
        // frame is taken.
        QTest::newRow("S cambiada") << QList<QByteArray>{CambiaByte(s, 20, 'X'), q} << QStringList{"--expect", "1"}
                                    << nak + nak + ack << QList<int>{1, 0, 0, 2} << 1;
    }
    void automatizacion() {
        QFETCH(QList<QByteArray>, tramas);
        QFETCH(QStringList, opciones);
        QFETCH(QByteArray, respuestas);
        QFETCH(QList<int>, cifras);
        QFETCH(int, codigo);
        SalidaDePrueba salida(tramas);
        QVERIFY(salida.isListening());
        const Corrida c = Ejecuta(QStringList{"automation", "--port", QString::number(salida.serverPort())}
                                  + opciones + QStringList{"--duration", "60"});
        QCOMPARE(c.codigo, codigo);
        // The answers must match byte for byte, including how many times frames were sent again.
        QCOMPARE(salida.respuestas, respuestas);
        QCOMPARE(c.Cifra("events delivered"), double(cifras[0]));
        QCOMPARE(c.Cifra("heartbeats"), double(cifras[1]));
        QCOMPARE(c.Cifra("duplicates"), double(cifras[2]));
        QCOMPARE(c.Cifra("malformed"), double(cifras[3]));
    }
};

QTEST_GUILESS_MAIN(TstSim)
#include "tst_sim.moc"
