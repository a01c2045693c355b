#pragma once
#include "tramas/Veredicto.h"

// Protocol tag of SIA DC-09 communicators and their events.
inline const QString PROTO_SIA = QStringLiteral("SIA");

// One SIA DC-09 frame (LF up to, not including, its CR). The fixed layout is read first, for
// speed, and answered byte for byte as always; whatever it does not take, or takes but fails a
// check of the standard grammar (time window, field validity), the standard grammar decides.
// A key means the account must encrypt: a plain frame that names an account with a key (or any
// plain frame with `soloCifrado`) is answered DUH, and so is an encrypted frame whose data block
// names another account without a key of its own.
Veredicto VeredictoSIA(QByteArrayView trama, const ContextoTrama& contexto);
