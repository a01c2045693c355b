#include "sia/Sia.h"

#include <array>

namespace {

constexpr std::array<quint16, 256> TablaCrc() {
    std::array<quint16, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned a = i, c = 0;
        for (int k = 0; k < 8; ++k) {
            c = ((a ^ c) & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
            a >>= 1;
        }
        t[i] = quint16(c);
    }
    return t;
}

constexpr std::array<quint16, 256> tablaCrc = TablaCrc();

// Up to n characters from 1-based position pos, clipped at the end of the text.
QByteArrayView Copia(QByteArrayView s, qsizetype pos, qsizetype n) {
    const qsizetype i = pos - 1;
    if (i < 0 || i >= s.size())
        return {};
    return s.sliced(i, qMin(n, s.size() - i));
}

QString Texto(QByteArrayView s, qsizetype pos, qsizetype n) {
    return QString::fromLatin1(Copia(s, pos, n));
}

bool Es(QByteArrayView s, qsizetype pos, QByteArrayView esperado) {
    return Copia(s, pos, esperado.size()) == esperado;
}

bool EsDigito(char c) { return c >= '0' && c <= '9'; }
bool EsHex(char c) { return EsDigito(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Each character of `forma` at 1-based `pos` on: '9' a digit, 'h' a hexadecimal digit, 'p' a
// line or receiver prefix letter, anything else itself. The text is long enough (checked before).
bool Forma(QByteArrayView s, qsizetype pos, QByteArrayView forma) {
    for (qsizetype k = 0; k < forma.size(); ++k) {
        const char c = s[pos - 1 + k];
        const char f = forma[k];
        if (f == '9' ? !EsDigito(c) : f == 'h' ? !EsHex(c) : f == 'p' ? (c != 'L' && c != 'R') : c != f)
            return false;
    }
    return true;
}

QString Hex(unsigned v, int digitos) {
    return QStringLiteral("%1").arg(v, digitos, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

quint16 Calcu_crc_16(quint16 initialCRC, QByteArrayView DataStr) {
    quint16 c = initialCRC;
    for (char ch : DataStr)
        c = quint16((c >> 8) ^ tablaCrc[(c ^ uchar(ch)) & 0xFF]);
    return c;
}

QString CRC16(QByteArrayView str) {
    return Hex(Calcu_crc_16(0, str), 4);
}

quint16 validacrc(QByteArrayView str) {
    return Calcu_crc_16(0, str.size() > 9 ? str.sliced(9) : QByteArrayView());
}

std::optional<QString> FormatearMAC(const QString& MACSinFormato) {
    QString hex;
    for (QChar c : MACSinFormato) {
        char16_t u = c.unicode();
        if (u >= 'a' && u <= 'z')
            u -= 32;
        if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'F'))
            hex += QChar(u);
    }
    if (hex.size() != 12)
        return std::nullopt;
    QString r;
    for (int i = 0; i < 12; i += 2) {
        if (i)
            r += QLatin1Char(':');
        r += hex.mid(i, 2);
    }
    return r;
}

QString ExtraeMacSIA(QByteArrayView data) {
    const qsizetype p = data.indexOf("[M");
    if (p < 0)
        return {};
    return FormatearMAC(Texto(data, p + 3, 12)).value_or(QString());
}

QString BloqueMacSIA(QByteArrayView Msg) {
    const qsizetype pm = Msg.indexOf("[M");
    const qsizetype cierre = pm < 0 ? -1 : Msg.indexOf(']', pm);
    return cierre < 0 ? QString() : QString::fromLatin1(Msg.sliced(pm, cierre - pm + 1));
}

QString ResumenSIA(QByteArrayView Msg, bool EsPool) {
    const QString mac = BloqueMacSIA(Msg);
    if (EsPool)
        return QStringLiteral("Pool ") + mac;

    QString datos;
    const qsizetype pd = Msg.indexOf("[#");
    if (pd >= 0) {
        const qsizetype cierre = Msg.indexOf(']', pd + 2);
        if (cierre >= 0)
            datos = QString::fromLatin1(Msg.sliced(pd + 2, cierre - pd - 2));
    }
    datos.replace(QLatin1Char('|'), QLatin1Char(' '));
    return QStringLiteral("ADM-CID ") + datos + QLatin1Char(' ') + mac;
}

void respondepooll(QByteArrayView str, ResultadoSIA& r) {
    r.SEQ = Texto(str, 16, 4);
    r.Lpref = QStringLiteral("L0");
    r.acct = Texto(str, 23, 4);
}

void respondevento(QByteArrayView str, ResultadoSIA& r) {
    r.SEQ = Texto(str, 19, 4);
    r.Lpref = QStringLiteral("L0");
    // The data block's account, not the header's: the event is filed under it.
    r.acct = Texto(str, 32, 4);
}

ResultadoSIA ValidaSIA(QByteArrayView data) {
    ResultadoSIA r;
    if (data.size() < 45)
        return r;
    // Compared as text, so a CRC sent in lower case never matches.
    const bool crcOk = Copia(data, 2, 4) == Hex(validacrc(data), 4).toLatin1();

    // The fields the standard grammar would read as numbers must be numbers here too: sequence,
    // line prefix, accounts and the Contact ID report.
    if (crcOk && Es(data, 11, "NULL") && Es(data, 22, "#") && Es(data, 27, "[") && Es(data, 45, "]") &&
        Forma(data, 10, "\"NULL\"9999ph#hhhh[")) {
        r.evento_ok = true;
        r.pooll = true;
        r.UltimaCuenta = Texto(data, 23, 4);
        r.UltimaMac = ExtraeMacSIA(data);
        respondepooll(data, r);
        return r;
    }

    if (data.size() >= 68 && crcOk && Es(data, 11, "ADM-CID") && Es(data, 25, "#") && Es(data, 30, "[")
        && Es(data, 48, "]") && Forma(data, 10, "\"ADM-CID\"9999ph#hhhh[#hhhh|9hhh hh hhh]")) {
        r.evento_ok = true;
        r.Cuenta = Texto(data, 32, 4);
        r.Calificador = Texto(data, 37, 1);
        r.CodEvento = Texto(data, 38, 3);
        r.Particion = Texto(data, 42, 2);
        r.Zona = Texto(data, 45, 3);
        r.UltimaCuenta = r.Cuenta;
        // The MAC block normally sits right after the data block; failing that, the first one anywhere.
        if (auto mac = FormatearMAC(Texto(data, 51, 12)))
            r.UltimaMac = *mac;
        else
            r.UltimaMac = ExtraeMacSIA(data);
        respondevento(data, r);
    }
    return r;
}

QByteArray AckSIA(const ResultadoSIA& r) {
    return EnmarcaSIA(
        (QStringLiteral("\"ACK\"") + r.SEQ + r.Lpref + QLatin1Char('#') + r.acct + QStringLiteral("[]")).toLatin1());
}

QByteArray EnmarcaSIA(QByteArrayView cuerpo) {
    QByteArray trama;
    trama.reserve(cuerpo.size() + 10);
    trama += '\n';
    trama += CRC16(cuerpo).toLatin1();
    trama += '0';
    trama += Hex(unsigned(cuerpo.size()), 3).toLatin1();
    trama += cuerpo;
    trama += '\r';
    return trama;
}
