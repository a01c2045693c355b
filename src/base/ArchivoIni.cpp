/*
 * Holds an INI file as its list of text lines and changes only the lines it touches, so comments,
 * blank lines and unknown keys survive as written. Lookups scan the lines in order and match
 * section and key names without case; the first match wins. Every change made through Escribe,
 * BorraClave or BorraSeccion is followed by Guarda, which rewrites the whole file at once and
 * throws ErrorIni when that fails.
 */
#include "base/ArchivoIni.h"

#include <QFile>
#include <QSaveFile>

namespace {
// A header is any line whose trimmed text starts with '[' and ends with ']'; the name is trimmed
// again, so "  [ Log ] " gives "Log".
bool EsCabecera(const QString& l, QString* nombre = nullptr) {
    const QString t = l.trimmed();
    if (!t.startsWith(QLatin1Char('[')) || !t.endsWith(QLatin1Char(']')))
        return false;
    if (nombre)
        *nombre = t.mid(1, t.size() - 2).trimmed();
    return true;
}

// Lines whose trimmed text starts with ';' never match. The value is everything after the first
// '=', trimmed, so "Clave = a=b" gives "a=b".
bool MismaClave(const QString& linea, const QString& clave, QString* valor = nullptr) {
    const int igual = linea.indexOf(QLatin1Char('='));
    if (igual < 0 || linea.trimmed().startsWith(QLatin1Char(';')))
        return false;
    if (linea.left(igual).trimmed().compare(clave, Qt::CaseInsensitive) != 0)
        return false;
    if (valor)
        *valor = linea.mid(igual + 1).trimmed();
    return true;
}
}

ArchivoIni::ArchivoIni(const QString& r) : ruta(r) {
    QFile f(ruta);
    if (f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        const QString texto = QString::fromUtf8(f.readAll());
        lineas = texto.split(QLatin1Char('\n'));
        // The empty piece left by a final newline is dropped, and a trailing '\r' is cut from each
        // line so CRLF files read the same; Guarda joins the lines back with '\n' only.
        if (!lineas.isEmpty() && lineas.last().isEmpty())
            lineas.removeLast();
        for (QString& l : lineas)
            if (l.endsWith(QLatin1Char('\r')))
                l.chop(1);
    }
}

int ArchivoIni::BuscaSeccion(const QString& seccion) const {
    QString nombre;
    for (int i = 0; i < lineas.size(); ++i)
        if (EsCabecera(lineas[i], &nombre) && nombre.compare(seccion, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// Returns the next header's index, or the line count when the section is the last.
int ArchivoIni::FinSeccion(int cabecera) const {
    int i = cabecera + 1;
    while (i < lineas.size() && !EsCabecera(lineas[i]))
        ++i;
    return i;
}

int ArchivoIni::BuscaClave(const QString& seccion, const QString& clave) const {
    const int c = BuscaSeccion(seccion);
    if (c < 0)
        return -1;
    const int fin = FinSeccion(c);
    for (int i = c + 1; i < fin; ++i)
        if (MismaClave(lineas[i], clave))
            return i;
    return -1;
}

bool ArchivoIni::ExisteClave(const QString& seccion, const QString& clave) const {
    return BuscaClave(seccion, clave) >= 0;
}

bool ArchivoIni::ExisteSeccion(const QString& seccion) const {
    return BuscaSeccion(seccion) >= 0;
}

QString ArchivoIni::Lee(const QString& seccion, const QString& clave, const QString& defecto) const {
    const int i = BuscaClave(seccion, clave);
    QString valor;
    // MismaClave runs again here only to pull the value out of the line found.
    if (i < 0 || !MismaClave(lineas[i], clave, &valor))
        return defecto;
    return valor;
}

void ArchivoIni::Escribe(const QString& seccion, const QString& clave, const QString& valor) {
    const QString linea = clave + QLatin1Char('=') + valor;
    const int i = BuscaClave(seccion, clave);
    if (i >= 0) {
        lineas[i] = linea;
    } else {
        const int c = BuscaSeccion(seccion);
        if (c < 0) {
            // A blank line goes before a new section unless the file is empty or already ends
            // blank.
            if (!lineas.isEmpty() && !lineas.last().trimmed().isEmpty())
                lineas << QString();
            lineas << QLatin1Char('[') + seccion + QLatin1Char(']') << linea;
        } else {
            // After the section's last non-blank line, so blank separators stay between sections.
            int fin = FinSeccion(c);
            // With "[S]", "a=1", "", "[X]", FinSeccion gives 3, this loop steps back to 2, and the
            // new key lands after "a=1" with the blank line kept.
            while (fin > c + 1 && lineas[fin - 1].trimmed().isEmpty())
                --fin;
            lineas.insert(fin, linea);
        }
    }
    Guarda();
}

void ArchivoIni::BorraClave(const QString& seccion, const QString& clave) {
    const int i = BuscaClave(seccion, clave);
    if (i < 0)
        return;
    // Only the first matching line goes; a repeated key keeps its later copies.
    lineas.removeAt(i);
    Guarda();
}

void ArchivoIni::BorraSeccion(const QString& seccion) {
    const int c = BuscaSeccion(seccion);
    if (c < 0)
        return;
    const int fin = FinSeccion(c);
    lineas.erase(lineas.begin() + c, lineas.begin() + fin);
    Guarda();
}

void ArchivoIni::Guarda() {
    // QSaveFile writes elsewhere and replaces the file only on commit, so a failure leaves the
    // file on disk as it was while the lines in memory already hold the change.
    QSaveFile f(ruta);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Text))
        throw ErrorIni(f.errorString().toStdString());
    f.write(lineas.join(QLatin1Char('\n')).toUtf8());
    f.write("\n");
    if (!f.commit())
        throw ErrorIni(f.errorString().toStdString());
}
