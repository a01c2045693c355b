#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

// The operator's commands to an NTCOM communicator.
enum class ComandoNTCOM { Salida1, Salida2, Entrada1, Entrada2, Teclado };

// Its description for the log line.
QString DescripcionComando(ComandoNTCOM c);

// A command sequence as the operator may type it: one or two hexadecimal digits.
bool SecuenciaCSRValida(const QString& secuencia);

// The fields a command adds after the clock field, each with its leading "|". `dato` is the
// output digit (one decimal digit) or the keypad code (decimal digits); nullopt when it, or the
// keypad command's sequence, is not of that form: typed text never adds fields of its own.
std::optional<QString> CamposComando(ComandoNTCOM c, const QString& CSR_sec, const QString& dato);

// The complete command frame with its checksum.
QByteArray TramaComandoNTCOM(const QString& Serie_PE, const QString& tiempoHex, const QString& Campos);
