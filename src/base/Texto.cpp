/*
 * Text helpers for wire data, which is Latin-1 with one byte per character. They make frames
 * printable for log lines, trim blanks and control bytes, force fields to fixed hexadecimal width,
 * check for digits, and format date-times for the summary and connection lines.
 */
#include "base/Texto.h"

#include <algorithm>

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

QString TextoVisible(const QByteArray& s) {
    QString r;
    // Room for 120 characters plus the "..." mark; control bytes may still make the text grow.
    r.reserve(qMin<qsizetype>(s.size(), 120) + 8);
    int convertidos = 0;
    for (char ch : s) {
        // The limit counts input bytes, not output characters. Exactly 120 bytes give no "...",
        // and a 121st byte gives the mark.
        if (convertidos == 120) {
            r += QLatin1String("...");
            break;
        }
        const uchar c = uchar(ch);
        if (c == 13)
            r += QLatin1String("<CR>");
        else if (c == 10)
            r += QLatin1String("<LF>");
        else if (EsControl(c))
            r += QLatin1Char('<') + QString::asprintf("%02X", c) + QLatin1Char('>');
        else
            r += QChar(c);
        ++convertidos;
    }
    return r;
}

bool TieneControl(const QString& s) {
    return std::any_of(s.cbegin(), s.cend(), [](QChar c) { return EsControl(c.unicode()); });
}

QString RecortaControl(const QString& s) {
    qsizetype i = 0, j = s.size();
    // Everything of code 0 to 32 is trimmed from both ends. A text made only of such characters
    // comes back empty.
    while (i < j && s.at(i).unicode() <= 32)
        ++i;
    while (j > i && s.at(j - 1).unicode() <= 32)
        --j;
    return s.mid(i, j - i);
}

QByteArray RecortaControl(const QByteArray& s) {
    qsizetype i = 0, j = s.size();
    while (i < j && uchar(s.at(i)) <= 32)
        ++i;
    while (j > i && uchar(s.at(j - 1)) <= 32)
        --j;
    return s.mid(i, j - i);
}

QString AjustaCampo(const QString& s, int n) {
    QString r = RecortaControl(s);
    // Lowercase letters are made uppercase before the test, so "a" to "f" survive. Every other
    // character that is not hexadecimal turns into "0".
    for (QChar& c : r) {
        const char16_t u = c.unicode();
        if (u >= 'a' && u <= 'z')
            c = QChar(u - 32);
        const char16_t v = c.unicode();
        if (!((v >= '0' && v <= '9') || (v >= 'A' && v <= 'F')))
            c = QLatin1Char('0');
    }
    // The rightmost n characters are kept, and shorter text is padded with zeros on the left. For
    // example, (" 1a ", 4) gives "001A", and ("12G45", 3) gives "12045" and then "045".
    if (r.size() > n)
        return r.right(n);
    return QString(n - r.size(), QLatin1Char('0')) + r;
}

bool SoloDigitos(const QString& s) {
    // Empty text is not a number.
    if (s.isEmpty())
        return false;
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

QString FechaHoraAmPm(const QDateTime& t) {
    // "hh" with "ap" gives 12-hour time, such as "05/03/2024 03:07:09 pm".
    return t.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss ap"));
}

QString FechaHoraCorta(const QDateTime& t) {
    const QLocale l;
    // The long time format may carry the zone name, which these lines never showed.
    QString hora = l.timeFormat(QLocale::LongFormat);
    // Removes every run of "t" (the zone name) together with the blanks around it. For example,
    // "HH:mm:ss t" becomes "HH:mm:ss".
    hora.remove(QRegularExpression(QStringLiteral("\\s*t+\\s*")));
    return l.toString(t.date(), QLocale::ShortFormat) + QLatin1Char(' ') + l.toString(t.time(), hora);
}
