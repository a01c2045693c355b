#pragma once
#include <QByteArray>
#include <QString>

// Terminator of every frame, and the monitoring software's one-byte answers.
constexpr char SG_DC4 = 0x14, SG_ACK = 0x06, SG_NAK = 0x15;

// The 23-byte Contact ID event frame in Sur-Gard System III computer-output format.
// Receiver and line numbers go in as given; they are already 2 and 3 characters wide.
QByteArray TramaSurgardCID(const QString& SurgardReceptora, const QString& SurgardLinea, const QString& Cuenta_PE,
                           const QString& Calificador, const QString& CodEvento, const QString& Particion,
                           const QString& Zona);
// Most characters of a panel's SIA data block that one "S" frame carries. The published
// figures for the layout run from 63 to 66; the smallest keeps every reader of it safe.
// A longer block is split at event boundaries (sia/SiaDcs.h).
constexpr int MAX_BLOQUE_SIA_SURGARD = 63;
// Longest account the "Contact ID 58" layout carries.
constexpr int MAX_CUENTA_CID58 = 10;

// "SIA protocol 2": 'S', receiver, line, "[#", account, '|', the panel's SIA data block as it
// came, ']', the frame's extended blocks as they came ("[X...][Y...]", possibly none), DC4.
QByteArray TramaSurgardSIA(const QString& SurgardReceptora, const QString& SurgardLinea, const QString& Cuenta,
                           QByteArrayView Bloque, QByteArrayView Extendidos = {});
// "Contact ID 58" for accounts of up to 10 characters: 'Q', receiver, line, space, "58",
// account (10), qualifier letter, event (3), group (2), zone (3), DC4; 29 bytes.
QByteArray TramaSurgardCID58(const QString& SurgardReceptora, const QString& SurgardLinea, const QString& Cuenta_PE,
                             const QString& Calificador, const QString& CodEvento, const QString& Particion,
                             const QString& Zona);

// Which Contact ID layout carries an account: up to 4 characters the 23-byte frame, up to 10
// the "58" frame. Longer ones, and any over 4 when long accounts are cut on purpose, go in the
// 23-byte frame with their last 4 (the caller logs it; new events never get there unasked).
enum class DisposicionCID { Cid18, Cid58, Cid18Recortada };
DisposicionCID EligeDisposicionCID(const QString& cuenta, bool recortar);
// True when no Contact ID layout carries the account whole.
bool CuentaSinDisposicionCID(const QString& cuenta);

// The 23-byte heartbeat frame; it carries no line number.
QByteArray TramaSurgardHeartbeat(const QString& SurgardReceptora);
// True when the account, trimmed of blanks and control characters, does not fit the 4-digit field.
bool CuentaLarga(const QString& cuenta);
