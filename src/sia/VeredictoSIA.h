#pragma once
#include "tramas/Veredicto.h"

// Protocol tag of SIA DC-09 communicators and their events.
inline const QString PROTO_SIA = QStringLiteral("SIA");

// One SIA DC-09 frame (LF up to, not including, its CR). The fixed layout is read first, for
// speed, and answered byte for byte as always; whatever it does not take, or takes but fails a
// check of the standard grammar (time window, field validity), the standard grammar decides.
Veredicto VeredictoSIA(QByteArrayView trama, const ContextoTrama& contexto);
