#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>

// Wire text is Latin-1: one byte, one character.
inline QString DeBytes(const QByteArray& b) { return QString::fromLatin1(b); }
inline QByteArray ABytes(const QString& s) { return s.toLatin1(); }

// Control characters of Latin-1 text: C0, DEL and C1 (0x80-0x9F: a terminal may act on them and
// the journal hides a line that holds one).
constexpr bool EsControl(char16_t c) { return c < 32 || (c >= 127 && c < 160); }
bool TieneControl(const QString& s);

// Printable form of raw frame text for log lines: at most 120 characters, then "...". Control
// bytes (0-31, 127-159) are shown as their code in angle brackets.
QString TextoVisible(const QByteArray& s);
inline QString TextoVisible(const QString& s) { return TextoVisible(ABytes(s)); }

// Forces a field to N hexadecimal digits (Sur-Gard fields, receiver and line numbers).
QString AjustaCampo(const QString& s, int n);
// True for a non-empty text made only of the digits 0-9.
bool SoloDigitos(const QString& s);
// Removes leading and trailing characters with code 32 or less (blanks and control characters).
QString RecortaControl(const QString& s);
QByteArray RecortaControl(const QByteArray& s);

// "dd/mm/yyyy hh:mm:ss am/pm" as the summary lines show it.
QString FechaHoraAmPm(const QDateTime& t);
// Host's default short date and long time, as in the connect and disconnect lines.
QString FechaHoraCorta(const QDateTime& t);
