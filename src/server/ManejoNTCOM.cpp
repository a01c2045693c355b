#include "server/ManejoNTCOM.h"

#include "base/RegistroLog.h"
#include "base/Texto.h"
#include "ntcom/NtcomFormato.h"

ManejadorNTCOM::ManejadorNTCOM(RegistroLog& l) : log(l) {}

void ManejadorNTCOM::Sigue(const Veredicto& v) {
    const QString& serie = v.identidad.Serie;
    if (v.campo == QLatin1String("11")) {
        EstadoIONTCOM estado = EstadosIO.value(serie), reporte;
        if (AplicaIONTCOM(v.valor, estado) && AplicaIONTCOM(v.valor, reporte)) {
            EstadosIO.insert(serie, estado);
            emit ActualizaIONTCOM(serie, reporte);
        }
    } else if (v.campo == QLatin1String("16")) {
        CSR_sec = v.valor;
        if (!IncrementarHexGlobal(CSR_sec))
            log.Log(QStringLiteral("NTCOM: secuencia CSR no válida <") + TextoVisible(v.valor) + QLatin1Char('>'));
        emit CambiaCSR(CSR_sec);
    }
}
