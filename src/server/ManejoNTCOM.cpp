/*
 * Follows accepted NTCOM frames. Field 11 is an input/output report, sent on by signal when
 * AplicaIONTCOM parses it. Field 16 is a CSR sequence: it is upper-cased, incremented in hex and
 * kept in CSR_sec as the next to use, then announced.
 */
#include "server/ManejoNTCOM.h"

#include "base/RegistroLog.h"
#include "base/Texto.h"
#include "ntcom/ComandosNTCOM.h"
#include "ntcom/NtcomFormato.h"

ManejadorNTCOM::ManejadorNTCOM(RegistroLog& l) : log(l) {}

void ManejadorNTCOM::Sigue(const Veredicto& v) {
    if (v.campo == QLatin1String("11")) {
        EstadoIONTCOM reporte;
        if (AplicaIONTCOM(v.valor, reporte))
            emit ActualizaIONTCOM(v.identidad.Serie, reporte);
    } else if (v.campo == QLatin1String("16")) {
        // Only a sequence the output commands can carry is taken.
        if (!SecuenciaCSRValida(v.valor)) {
            // An invalid sequence leaves CSR_sec unchanged and logs only within its budget.
            if (log.Limita(QStringLiteral("Secuencias CSR no válidas")))
                log.Log(QStringLiteral("NTCOM: secuencia CSR no válida <") + TextoVisible(v.valor) + QLatin1Char('>'));
            return;
        }
        QString siguiente = v.valor.toUpper();
        IncrementarHexGlobal(siguiente);
        CSR_sec = siguiente;
        emit CambiaCSR(CSR_sec);
    }
}
