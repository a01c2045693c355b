/*
 * Reads, judges and answers SIA DC-09 frames. LeeTramaDC09 checks the outer frame: the LF, CRC,
 * length, quoted ID, sequence, optional receiver and line, and the account. For an encrypted frame
 * it decrypts the hex body with the account's AES key, and LeeCuerpo then splits data blocks,
 * extended blocks and the time stamp. AnalizaDC09 turns that reading into an ACK, NAK or DUH
 * verdict with the frame's events. RespuestaDC09Bytes builds the reply from the same TramaDC09,
 * encrypting it when the frame came encrypted and a key is given.
 */
#include "sia/Dc09.h"

#include <QRandomGenerator>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "sia/Sia.h"
#include "tramas/TramasSurgard.h"

namespace {

bool EsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool EsDigito(char c) { return c >= '0' && c <= '9'; }
bool EsMayuscula(char c) { return c >= 'A' && c <= 'Z'; }

// A cursor over the frame that never reads past its end.
class Lector {
public:
    explicit Lector(QByteArrayView s) : s(s) {}
    bool Fin() const { return i >= s.size(); }
    char Ve() const { return Fin() ? '\0' : s[i]; }
    bool Toma(char c) {
        // The Fin test matters when c is '\0', since Ve returns '\0' past the end.
        if (Ve() != c || Fin())
            return false;
        ++i;
        return true;
    }
    // Between min and max characters that pass `prueba`; empty view when fewer than min.
    template <typename F>
    QByteArrayView Serie(qsizetype min, qsizetype max, F prueba) {
        qsizetype j = i;
        while (j < s.size() && j - i < max && prueba(s[j]))
            ++j;
        // The cursor moves only on success, so a failed Serie leaves the position for the caller's
        // next test.
        if (j - i < min)
            return {};
        const QByteArrayView r = s.sliced(i, j - i);
        i = j;
        return r;
    }
    QByteArrayView Resto() const { return Fin() ? QByteArrayView() : s.sliced(i); }
    QByteArrayView s;
    qsizetype i = 0;
};

int HexANumero(QByteArrayView h) {
    int v = 0;
    // Callers pass only checked hex. (c | 0x20) lower-cases A–F, so "1F" gives 1*16+15 = 31.
    for (char c : h)
        v = v * 16 + (EsDigito(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    return v;
}

int Dec(QByteArrayView d) {
    int v = 0;
    for (char c : d)
        v = v * 10 + (c - '0');
    return v;
}

}  // namespace

std::optional<QDateTime> LeeHora(QByteArrayView h) {
    // Positions: 1–2 hour, 4–5 minute, 7–8 second, 10–11 month, 13–14 day, 16–19 year. This is the
    // same layout MarcaHoraDC09 writes.
    static constexpr QByteArrayView forma("_99:99:99,99-99-9999");
    if (h.size() != forma.size())
        return std::nullopt;
    for (qsizetype k = 0; k < h.size(); ++k)
        if (forma[k] == '9' ? !EsDigito(h[k]) : h[k] != forma[k])
            return std::nullopt;
    const QDate d(Dec(h.sliced(16, 4)), Dec(h.sliced(10, 2)), Dec(h.sliced(13, 2)));
    const QTime t(Dec(h.sliced(1, 2)), Dec(h.sliced(4, 2)), Dec(h.sliced(7, 2)));
    // A month of 13 or an hour of 25 passes the digit check but fails here.
    if (!d.isValid() || !t.isValid())
        return std::nullopt;
    return QDateTime(d, t, Qt::UTC);
}

bool EnVentanaDC09(const QDateTime& hora, const QDateTime& ahoraUtc) {
    // A positive value means the frame's time is earlier than now. Both bounds are inclusive.
    const qint64 atraso = hora.secsTo(ahoraUtc);
    return atraso <= VENTANA_ATRAS_SEG && atraso >= -VENTANA_ADELANTE_SEG;
}

bool LeeCuerpo(QByteArrayView cuerpo, TramaDC09& t) {
    Lector l(cuerpo);
    const auto noCorchete = [](char c) { return c != ']' && c != '['; };
    // The data runs up to the first bracket, so a '[' before the closing ']' makes Toma fail.
    t.datos = l.Serie(0, cuerpo.size(), noCorchete).toByteArray();
    if (!l.Toma(']'))
        return false;
    while (l.Toma('[')) {
        t.extendidos += l.Serie(0, cuerpo.size(), noCorchete).toByteArray();
        if (!l.Toma(']'))
            return false;
    }
    // Anything after the extended blocks must be a complete time stamp, or the body is rejected.
    if (!l.Fin()) {
        t.hora = LeeHora(l.Resto());
        if (!t.hora)
            return false;
    }
    // The '[' was consumed by LeeTramaDC09, so it is put back to rebuild the body's text.
    t.texto = '[' + cuerpo.toByteArray();
    return true;
}

namespace {

QByteArray DeHex(QByteArrayView h) {
    // Each byte takes two hex characters, so an odd trailing character is ignored.
    QByteArray r(h.size() / 2, Qt::Uninitialized);
    for (qsizetype k = 0; k < r.size(); ++k)
        r[k] = char(HexANumero(h.sliced(2 * k, 2)));
    return r;
}

const EVP_CIPHER* Cifrador(qsizetype bytesClave) {
    switch (bytesClave) {
    case 16: return EVP_aes_128_cbc();
    case 24: return EVP_aes_192_cbc();
    case 32: return EVP_aes_256_cbc();
    default: return nullptr;
    }
}

// Raw AES-CBC with padding off: the input must be whole 16-byte blocks, and the output has the
// same size. The key size picks AES-128, 192 or 256, and any other size fails. Any OpenSSL step
// that fails yields nullopt.
std::optional<QByteArray> AES(QByteArrayView clave, QByteArrayView entrada, bool cifrar) {
    const EVP_CIPHER* cifrador = Cifrador(clave.size());
    if (!cifrador || entrada.isEmpty() || entrada.size() % 16)
        return std::nullopt;
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                             EVP_CIPHER_CTX_free);
    static const unsigned char iv[16] = {};
    QByteArray salida(entrada.size(), Qt::Uninitialized);
    int n = 0, fin = 0;
    const auto* k = reinterpret_cast<const unsigned char*>(clave.data());
    auto* out = reinterpret_cast<unsigned char*>(salida.data());
    const auto* in = reinterpret_cast<const unsigned char*>(entrada.data());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), cifrador, nullptr, k, iv, cifrar ? 1 : 0) != 1
        || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1
        || EVP_CipherUpdate(ctx.get(), out, &n, in, int(entrada.size())) != 1
        || EVP_CipherFinal_ex(ctx.get(), out + n, &fin) != 1 || n + fin != entrada.size())
        return std::nullopt;
    return salida;
}

// "#acct|" at the head of a data block: the account, and the rest after the bar. A block
// that opens with the bar alone has an empty account: the header's.
QByteArrayView SinCuenta(QByteArrayView datos, QByteArray* cuenta) {
    // "#1234|Nri1" sets the account to "1234" and returns "Nri1". "|Nri1" returns "Nri1" and
    // leaves the account untouched. A '#' with no bar gives an empty view.
    if (datos.startsWith('|'))
        return datos.sliced(1);
    if (!datos.startsWith('#'))
        return datos;
    const qsizetype barra = datos.indexOf('|');
    if (barra < 0)
        return {};
    if (cuenta)
        *cuenta = datos.sliced(1, barra - 1).toByteArray();
    return datos.sliced(barra + 1);
}

// "QEEE PP ZZZ" of an ADM-CID block.
std::optional<CamposCID> EventoAdmCid(QByteArrayView d) {
    static constexpr QByteArrayView forma("9hhh hh hhh");
    if (d.size() != forma.size())
        return std::nullopt;
    for (qsizetype k = 0; k < d.size(); ++k) {
        const char f = forma[k];
        if (f == '9' ? !EsDigito(d[k]) : f == 'h' ? !EsHex(d[k]) : d[k] != f)
            return std::nullopt;
    }
    // "1401 01 003" gives qualifier "1", event "401", partition "01" and zone "003", upper-cased.
    return CamposCID{QString(QLatin1Char(d[0])), QString::fromLatin1(d.sliced(1, 3)).toUpper(),
                     QString::fromLatin1(d.sliced(5, 2)).toUpper(), QString::fromLatin1(d.sliced(8, 3)).toUpper()};
}

}  // namespace

std::optional<QByteArray> CifraAES(QByteArrayView clave, QByteArrayView claro) { return AES(clave, claro, true); }
std::optional<QByteArray> DescifraAES(QByteArrayView clave, QByteArrayView cifrado) { return AES(clave, cifrado, false); }

LecturaDC09 LeeTramaDC09(QByteArrayView trama, const BuscaClave& clave, TramaDC09& t) {
    t = TramaDC09();
    Lector l(trama);
    if (!l.Toma('\n'))
        return LecturaDC09::NoEsDC09;
    const QByteArrayView crc = l.Serie(4, 4, EsHex);
    // The 4 CRC digits must be followed by a literal '0' and then exactly 3 hex digits of length.
    if (crc.isEmpty() || !l.Toma('0'))
        return LecturaDC09::NoEsDC09;
    const QByteArrayView largo = l.Serie(3, 3, EsHex);
    if (largo.isEmpty())
        return LecturaDC09::NoEsDC09;
    const QByteArrayView mensaje = l.Resto();
    // CRC in either case; the length counts from the opening quote to the end.
    if (HexANumero(crc) != Calcu_crc_16(0, mensaje) || HexANumero(largo) != mensaje.size())
        return LecturaDC09::NoEsDC09;

    if (!l.Toma('"'))
        return LecturaDC09::NoEsDC09;
    // A '*' right after the quote marks the body as encrypted.
    t.cifrada = l.Toma('*');
    // An ID of more than 16 characters stops at 16 and then fails the closing-quote test.
    t.id = l.Serie(1, 16, [](char c) { return EsMayuscula(c) || EsDigito(c) || c == '-'; }).toByteArray();
    if (t.id.isEmpty() || !l.Toma('"'))
        return LecturaDC09::NoEsDC09;
    t.seq = l.Serie(4, 4, EsDigito).toByteArray();
    if (t.seq.isEmpty())
        return LecturaDC09::NoEsDC09;
    // R is tried before L, and each is optional. The value keeps its letter, and a seventh hex
    // digit rejects the frame.
    for (char prefijo : {'R', 'L'}) {
        const qsizetype antes = l.i;
        if (l.Toma(prefijo)) {
            if (l.Serie(1, 6, EsHex).isEmpty() || EsHex(l.Ve()))
                return LecturaDC09::NoEsDC09;
            (prefijo == 'R' ? t.receptor : t.linea) = trama.sliced(antes, l.i - antes).toByteArray();
        }
    }
    if (!l.Toma('#'))
        return LecturaDC09::NoEsDC09;
    t.cuenta = l.Serie(3, 16, EsHex).toByteArray();
    if (t.cuenta.isEmpty() || !l.Toma('['))
        return LecturaDC09::NoEsDC09;

    // A plain body is read in place. An encrypted body is hex that must decrypt to a body of the
    // same shape.
    if (!t.cifrada)
        return LeeCuerpo(l.Resto(), t) ? LecturaDC09::Valida : LecturaDC09::NoEsDC09;

    const QByteArrayView hex = l.Resto();
    for (char c : hex)
        if (!EsHex(c))
            return LecturaDC09::NoEsDC09;
    // 32 hex characters make one 16-byte AES block.
    if (hex.isEmpty() || hex.size() % 32)
        return LecturaDC09::NoEsDC09;
    const QByteArray k = clave ? clave(t.cuenta) : QByteArray();
    // A missing lookup or an empty key is reported apart from a failed decryption, and AnalizaDC09
    // NAKs both.
    if (k.isEmpty())
        return LecturaDC09::SinClave;
    const std::optional<QByteArray> claro = DescifraAES(k, DeHex(hex));
    if (!claro)
        return LecturaDC09::NoDescifra;
    // The random pad never holds a bar or a bracket: it ends at the first bar when one comes
    // before the data block's close, else right at that close (an empty block, as the NULL
    // template writes it). A wrong key leaves no readable rest.
    const qsizetype fin = claro->indexOf(']');
    const qsizetype barra = claro->indexOf('|');
    // For "Ab3|Nri1]…" the bar is at 3 and the close at 8, so the data starts at 4. For "Ab3]…",
    // with no bar, it starts at the ']', and LeeCuerpo reads an empty data block.
    const qsizetype datos = barra >= 0 && (fin < 0 || barra < fin) ? barra + 1 : fin;
    if (datos < 0 || claro->left(datos).contains('[') || !LeeCuerpo(QByteArrayView(*claro).sliced(datos), t))
        return LecturaDC09::NoDescifra;
    return LecturaDC09::Valida;
}

VeredictoDC09 AnalizaDC09(LecturaDC09 lectura, const TramaDC09& t, bool ventanaPlano, const QDateTime& ahoraUtc) {
    VeredictoDC09 v;
    if (lectura != LecturaDC09::Valida) {
        // NoEsDC09 leaves the verdict as constructed. Only frames that parsed but could not be
        // read inside get a NAK.
        if (lectura != LecturaDC09::NoEsDC09) {
            v.respuesta = RespuestaDC09::NAK;
            v.motivo = lectura == LecturaDC09::SinClave
                           ? QStringLiteral("trama cifrada sin clave para la cuenta")
                           : QStringLiteral("trama cifrada que no se pudo descifrar con la clave de la cuenta");
        }
        return v;
    }
    // A DUH clears any events or SIA block gathered before the failing check, so a rejected frame
    // stores nothing.
    const auto Duh = [&](const QString& motivo) {
        v.respuesta = RespuestaDC09::DUH;
        v.motivo = motivo;
        v.eventos.clear();
        v.sia.reset();
        return v;
    };
    // Encrypted frames must carry an in-window time. Plain frames are checked only when
    // ventanaPlano is set, and then only if they carry a time.
    if (t.cifrada || ventanaPlano) {
        if (t.hora) {
            if (!EnVentanaDC09(*t.hora, ahoraUtc)) {
                v.respuesta = RespuestaDC09::NAK;
                v.motivo = QStringLiteral("hora fuera de ventana: ") + QString::fromLatin1(MarcaHoraDC09(*t.hora));
                return v;
            }
        } else if (t.cifrada) {
            v.respuesta = RespuestaDC09::NAK;
            v.motivo = QStringLiteral("trama cifrada sin hora");
            return v;
        }
    }

    QByteArray cuentaDatos;
    const QByteArrayView resto = SinCuenta(t.datos, &cuentaDatos);
    // An account in the data block must be 3 to 16 hex digits. An empty one falls back to the
    // header's account.
    if (!cuentaDatos.isEmpty() && (cuentaDatos.size() < 3 || cuentaDatos.size() > 16
                                   || !std::all_of(cuentaDatos.begin(), cuentaDatos.end(), EsHex)))
        return Duh(QStringLiteral("cuenta ilegible en los datos"));
    v.Cuenta = QString::fromLatin1(cuentaDatos.isEmpty() ? t.cuenta : cuentaDatos);
    for (const QByteArray& b : t.extendidos) {
        // Only the first M block sets the MAC. K blocks are dropped, and all others are kept
        // bracketed for the SIA output.
        if (b.startsWith('M')) {
            if (v.UltimaMac.isEmpty())
                v.UltimaMac = FormatearMAC(QString::fromLatin1(b.sliced(1))).value_or(QString());
        } else if (!b.startsWith('K')) {  // key material never leaves the receiver
            v.extendidosSia += '[' + b + ']';
        }
    }

    if (t.id == "NULL") {
        v.pooll = true;
        // A poll always reports the header's account, even when its data block names another.
        v.Cuenta = QString::fromLatin1(t.cuenta);
    } else if (t.id == "ADM-CID") {
        const std::optional<CamposCID> e = EventoAdmCid(resto);
        if (!e)
            return Duh(QStringLiteral("Contact ID ilegible"));
        // The event is checked before the account, so a frame failing both reports the unreadable
        // Contact ID.
        if (CuentaSinDisposicionCID(v.Cuenta))
            return Duh(QStringLiteral("cuenta de más de %1 caracteres para Contact ID").arg(MAX_CUENTA_CID58));
        v.eventos += *e;
    } else if (t.id == "SIA-DCS") {
        v.sia = LeeBloqueSia(resto);
        if (!v.sia)
            return Duh(QStringLiteral("datos SIA ilegibles"));
        // The event count is checked after a successful parse, so an oversized block is rejected
        // whole.
        if (v.sia->eventos.size() > MAX_EVENTOS_TRAMA)
            return Duh(QStringLiteral("más de %1 eventos en una trama").arg(MAX_EVENTOS_TRAMA));
        // Taken whatever its codes, zones, groups or text: what goes out is the verdict's choice.
        v.bloqueSia = resto.toByteArray();
    } else {
        return Duh(QStringLiteral("tipo de mensaje no admitido: ") + QString::fromLatin1(t.id));
    }
    v.respuesta = RespuestaDC09::ACK;
    return v;
}

QString ResumenDC09(const TramaDC09& t, bool pooll) {
    const QString mac = BloqueMacSIA(t.texto);
    if (pooll)
        return QStringLiteral("Pool ") + mac;
    // "#1234|Nri1/BA01" is shown as "SIA-DCS 1234 Nri1/BA01" followed by the MAC block.
    QString datos = QString::fromLatin1(t.datos.startsWith('#') ? t.datos.sliced(1) : t.datos);
    datos.replace(QLatin1Char('|'), QLatin1Char(' '));
    return QString::fromLatin1(t.id) + QLatin1Char(' ') + datos + QLatin1Char(' ') + mac;
}

QByteArray MarcaHoraDC09(const QDateTime& utc) {
    return utc.toUTC().toString(QStringLiteral("'_'HH:mm:ss,MM-dd-yyyy")).toLatin1();
}

QByteArray NakDC09(const QDateTime& ahoraUtc) {
    // A NAK carries no account or sequence of the frame, and is never encrypted.
    return EnmarcaSIA("\"NAK\"0000R0L0A0[]" + MarcaHoraDC09(ahoraUtc));
}

QByteArray RespuestaDC09Bytes(RespuestaDC09 r, const TramaDC09& t, const QByteArray& clave,
                              const QDateTime& ahoraUtc, QByteArrayView pad) {
    if (r == RespuestaDC09::NAK)
        return NakDC09(ahoraUtc);
    if (r == RespuestaDC09::Ninguna)
        return {};
    // An encrypted frame with an empty key gets a plain answer.
    const bool cifrar = t.cifrada && !clave.isEmpty();
    // Appended in place: this runs for every poll.
    QByteArray cuerpo;
    cuerpo.reserve(40 + t.cuenta.size() + (cifrar ? 64 : 0));
    cuerpo.append(cifrar ? "\"*" : "\"").append(r == RespuestaDC09::ACK ? "ACK\"" : "DUH\"").append(t.seq);
    cuerpo.append(t.receptor).append(t.linea.isEmpty() ? QByteArrayView("L0") : QByteArrayView(t.linea));
    cuerpo.append('#').append(t.cuenta).append('[');
    if (!cifrar)
        return EnmarcaSIA(cuerpo.append(']'));

    // The marker is 20 bytes, so the content is 22. The pad is then 16 - 6 = 10, making two AES
    // blocks.
    const QByteArray contenido = '|' + QByteArray("]") + MarcaHoraDC09(ahoraUtc);
    const qsizetype largoPad = 16 - contenido.size() % 16;
    // Caller-given pad bytes are used first, and the rest is drawn from the alphabet. sizeof - 1
    // leaves out the terminating NUL.
    QByteArray relleno = pad.first(qMin(pad.size(), largoPad)).toByteArray();
    // Pad characters never include the bar or the brackets, so the peer finds the bar.
    static constexpr char alfabeto[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    while (relleno.size() < largoPad)
        relleno += alfabeto[QRandomGenerator::global()->bounded(int(sizeof alfabeto - 1))];
    const std::optional<QByteArray> cifrado = CifraAES(clave, relleno + contenido);
    // If encryption fails, nothing is sent.
    if (!cifrado)
        return {};
    return EnmarcaSIA(cuerpo + cifrado->toHex().toUpper());
}
