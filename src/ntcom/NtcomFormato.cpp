/*
 * Encodes and checks NTCOM frames and their fields. ConstruyeTramaNTCOM turns a body into bytes
 * and appends NTCOM_CRC16 of exactly those bytes. VerificaTramaNTCOM recomputes the checksum over
 * all but the last four bytes, and CamposNTCOM splits the body before "|!" into fields looked up
 * by name. The clock field comes from the local time, using time-zone state read from the system
 * on each call, and the acknowledgement builders put both parts together.
 */
#include "ntcom/NtcomFormato.h"

#include "base/Texto.h"

#include <ctime>

namespace {

const QByteArray kApertura = QByteArrayLiteral("ide=");
const QByteArray kCierre = QByteArrayLiteral("|!");

QString Hex(quint32 v, int digitos) {
    return QStringLiteral("%1").arg(v, digitos, 16, QLatin1Char('0')).toUpper();
}

int ValorHexDigito(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

// A field without "=" has no name: it only answers to Tiene as a bare key.
bool NombreIgual(const QString& campo, const QString& clave) {
    const qsizetype igual = campo.indexOf(QLatin1Char('='));
    return igual >= 0 && QStringView(campo).first(igual).compare(clave, Qt::CaseInsensitive) == 0;
}

}

QString NTCOM_CRC16(QByteArrayView cadena) {
    // Bit-serial form: each data bit, most significant first, is compared with the register's top
    // bit before the shift, and the polynomial is XORed in when they differ. No final XOR follows.
    quint16 crc = 0xFFFF;
    for (const char c : cadena) {
        const quint8 byte = quint8(c);
        for (int bit = 7; bit >= 0; --bit) {
            const bool dato = (byte >> bit) & 1;
            const bool alto = crc & 0x8000;
            crc = quint16(crc << 1);
            if (dato != alto) crc ^= polynomial;
        }
    }
    return Hex(crc, 4);
}

bool VerificaTramaNTCOM(QByteArrayView trama) {
    const qsizetype L = trama.size();
    // Anything below 12 bytes is refused before slicing, which keeps the L - 6 and L - 4 slices in
    // range.
    if (L < 12) return false;
    if (!trama.startsWith(kApertura)) return false;
    if (trama.sliced(L - 6, 2) != kCierre) return false;
    // Upper-cased so that a received "ab12" matches the computed "AB12".
    const QByteArray recibido = trama.sliced(L - 4).toByteArray().toUpper();
    return recibido == ABytes(NTCOM_CRC16(trama.first(L - 4)));
}

QStringList SeparaCampos(const QString& Cuerpo) {
    return Cuerpo.split(QLatin1Char('|'), Qt::SkipEmptyParts);
}

CamposNTCOM::CamposNTCOM(const QString& Cuerpo) : Lista(SeparaCampos(Cuerpo)) {}

CamposNTCOM CamposNTCOM::DeTrama(QByteArrayView trama) {
    // Drops "|!" and the four checksum bytes, so "!" never becomes a field.
    const QByteArrayView cuerpo = trama.size() >= 6 ? trama.first(trama.size() - 6) : QByteArrayView();
    return CamposNTCOM(DeBytes(cuerpo.toByteArray()));
}

QString CamposNTCOM::Valor(const QString& clave) const {
    for (const QString& campo : Lista) {
        // Returns everything after the first "=": "04=12=3" gives "12=3".
        if (NombreIgual(campo, clave)) return campo.mid(campo.indexOf(QLatin1Char('=')) + 1);
    }
    return QString();
}

bool CamposNTCOM::Tiene(const QString& Clave) const {
    for (const QString& campo : Lista) {
        if (NombreIgual(campo, Clave) || campo.compare(Clave, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

bool EsHorarioVerano() {
    const std::time_t ahora = std::time(nullptr);
    std::tm partes{};
    if (!localtime_r(&ahora, &partes)) return false;
    return partes.tm_isdst > 0;
}

int BiasEstandarMinutos() {
    // After tzset, timezone holds the seconds west of UTC: UTC-3 gives 10800, which is 180
    // minutes.
    tzset();
    return int(timezone / 60);
}

qint32 DateTimeToUNIXTimeFAST(const QDateTime& local, int biasMin, bool verano) {
    static const qint64 kDia1970 = QDate(1970, 1, 1).toJulianDay();
    const QDate fecha = local.date();
    if (!fecha.isValid()) return 0;
    const qint64 ms = (fecha.toJulianDay() - kDia1970) * 86400000 + local.time().msecsSinceStartOfDay();
    // Whole milliseconds keep the halfway case exact, so halves round to even.
    qint64 segundos = ms / 1000;
    qint64 resto = ms % 1000;
    // Floors toward minus infinity for dates before 1970: -1500 ms becomes -2 s with remainder
    // 500, which then stays at -2 as the even neighbour.
    if (resto < 0) {
        resto += 1000;
        --segundos;
    }
    // 1500 ms rounds up to 2 s (1 is odd), while 2500 ms stays at 2 s (2 is even).
    if (resto > 500 || (resto == 500 && (segundos & 1))) ++segundos;
    segundos += qint64(biasMin) * 60;
    if (verano) segundos -= 3600;
    // Going through quint32 keeps only the low 32 bits.
    return qint32(quint32(segundos));
}

QString NTCOM_UnixTimeHex(const QDateTime& fechahora) {
    return NTCOM_UnixTimeHex(fechahora, BiasEstandarMinutos(), EsHorarioVerano());
}

QString NTCOM_UnixTimeHex(const QDateTime& fechahora, int biasMin, bool verano) {
    return Hex(quint32(DateTimeToUNIXTimeFAST(fechahora, biasMin, verano)), 8);
}

std::optional<QString> IncrementarHexGlobal(QString& ValorHex) {
    if (ValorHex.isEmpty()) return std::nullopt;
    // Anything from 255 up wraps to 0, so the value need not be read past 256.
    int valor = 0;
    for (const QChar c : ValorHex) {
        const int d = ValorHexDigito(c);
        if (d < 0) return std::nullopt;
        // The cap keeps valor from overflowing on long input: "FE" becomes "FF", while "FF" and
        // "1FF" both become "00".
        valor = qMin(valor * 16 + d, 256);
    }
    ++valor;
    if (valor > 255) valor = 0;
    ValorHex = Hex(quint32(valor), 2);
    return ValorHex;
}

QByteArray ConstruyeTramaNTCOM(const QString& cuerpo) {
    const QByteArray bytes = ABytes(cuerpo);
    return bytes + ABytes(NTCOM_CRC16(bytes));
}

QByteArray RespuestaEventoNTCOM(const QString& ide, const QString& tiempoHex, const QString& secuencia) {
    // The sequence field goes out even when the event carried none.
    return ConstruyeTramaNTCOM(QStringLiteral("ide=") + ide + QStringLiteral("|00=") + tiempoHex
                               + QStringLiteral("|07|06=") + secuencia + QStringLiteral("|!"));
}

QByteArray RespuestaIONTCOM(const QString& ide, const QString& tiempoHex, const QString& secuencia) {
    // With no sequence, the answer is the simple form, without "|06=".
    if (secuencia.isEmpty()) return RespuestaSimpleNTCOM(ide, tiempoHex);
    return RespuestaEventoNTCOM(ide, tiempoHex, secuencia);
}

QByteArray RespuestaSimpleNTCOM(const QString& ide, const QString& tiempoHex) {
    return ConstruyeTramaNTCOM(QStringLiteral("ide=") + ide + QStringLiteral("|00=") + tiempoHex
                               + QStringLiteral("|07|!"));
}
