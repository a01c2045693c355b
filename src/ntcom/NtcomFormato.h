#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// NTCOM frames: "ide=<id>|<key>=<value>|...|!" followed by a 4-digit checksum.
// Frames are Latin-1 bytes; the checksum is computed over those bytes.

constexpr quint16 polynomial = 0x1021;

// CRC-16/CCITT-FALSE as 4 upper-case hex digits.
QString NTCOM_CRC16(QByteArrayView cadena);

// Length, opening "ide=", trailer "|!" and checksum (accepted in either case).
bool VerificaTramaNTCOM(QByteArrayView trama);

// Fields of a body (everything before "|!"); empty fields are dropped.
QStringList SeparaCampos(const QString& Cuerpo);

class CamposNTCOM {
public:
    explicit CamposNTCOM(const QString& Cuerpo);
    // Meant for frames that passed VerificaTramaNTCOM; the body is all but the last 6 characters.
    static CamposNTCOM DeTrama(QByteArrayView trama);

    // Value after the first "=" of the first field with that name (case-insensitive); "" if none.
    QString Valor(const QString& clave) const;
    // A field with that name, or a bare field equal to it (like "07").
    bool Tiene(const QString& Clave) const;

    QStringList Lista;
};

// Operating system time-zone state.
bool EsHorarioVerano();
int BiasEstandarMinutos(); // UTC = local + bias

// Unix time of a local date-time under the given standard bias; daylight time always counts as one hour.
qint32 DateTimeToUNIXTimeFAST(const QDateTime& local, int biasMin, bool verano);

// The "00" clock field: 8 upper-case hex digits.
QString NTCOM_UnixTimeHex(const QDateTime& fechahora);
QString NTCOM_UnixTimeHex(const QDateTime& fechahora, int biasMin, bool verano);

// Advances the command sequence (CSR) to the next two-digit value, wrapping past FF to 00.
// Unreadable input (empty or not hex) is left unchanged and gives nullopt.
std::optional<QString> IncrementarHexGlobal(QString& ValorHex);

// A body ending in "|!" followed by its checksum.
QByteArray ConstruyeTramaNTCOM(const QString& cuerpo);

// The receiver's acknowledgements, as complete frames.
QByteArray RespuestaEventoNTCOM(const QString& ide, const QString& tiempoHex, const QString& secuencia);
QByteArray RespuestaIONTCOM(const QString& ide, const QString& tiempoHex, const QString& secuencia);
QByteArray RespuestaSimpleNTCOM(const QString& ide, const QString& tiempoHex);
