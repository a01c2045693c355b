/*
 * Runs ValidaSIA on raw bytes. An accepted event must use L0, name its own account, and yield an
 * ACK framed so the receiver would accept it. A refusal must leave the sequence, account and poll
 * fields empty. The summaries and the MAC extraction must not crash, and an extracted MAC must
 * already be in FormatearMAC's form.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sia/Sia.h"

namespace {

void Exige(bool condicion) {
    if (!condicion)
        abort();
}

// An ACK must be a frame the receiver itself would accept as to CRC and length.
void RevisaAck(const QByteArray& ack) {
    Exige(ack.size() >= 10);
    Exige(ack.front() == '\n' && ack.back() == '\r');
    // The header layout is byte 0 '\n', bytes 1–4 the CRC16 text, byte 5 '0' and bytes 6–8 the
    // body length in hex, followed by the body and a final '\r'. For example, a 10-byte body is
    // written as "00A".
    const QByteArrayView cuerpo = QByteArrayView(ack).sliced(9, ack.size() - 10);
    Exige(ack.mid(1, 4) == CRC16(cuerpo).toLatin1());
    Exige(ack.at(5) == '0');
    bool ok = false;
    Exige(ack.mid(6, 3).toInt(&ok, 16) == cuerpo.size() && ok);
    Exige(cuerpo.startsWith("\"ACK\"") && cuerpo.endsWith("[]"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t tam) {
    const QByteArrayView trama(reinterpret_cast<const char*>(datos), qsizetype(tam));

    const ResultadoSIA r = ValidaSIA(trama);
    if (r.evento_ok) {
        Exige(r.Lpref == QLatin1String("L0"));
        Exige(r.UltimaCuenta == r.acct);
        Exige(r.UltimaMac.isEmpty() || r.UltimaMac.size() == 17);
        RevisaAck(AckSIA(r));
    } else {
        // A refused frame must carry none of the event's identity.
        Exige(!r.pooll && r.SEQ.isEmpty() && r.acct.isEmpty() && r.UltimaCuenta.isEmpty());
    }

    (void)ResumenSIA(trama, true);
    (void)ResumenSIA(trama, false);
    const QString mac = ExtraeMacSIA(trama);
    // Formatting an extracted MAC again must change nothing.
    Exige(mac.isEmpty() || FormatearMAC(mac) == mac);
    return 0;
}
