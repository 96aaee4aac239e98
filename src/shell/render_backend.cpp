#include "shell/render_backend.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>

namespace vocadra::shell {
namespace {

// True for the OpenGL renderers that draw on the processor (Mesa's llvmpipe and softpipe, the software
// rasteriser of a virtual machine or a remote desktop), and for none at all ("").
bool isSoftwareRenderer(const QString& glRenderer) {
  if (glRenderer.trimmed().isEmpty()) return true;
  for (const char* name : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "gdi generic"})
    if (glRenderer.contains(QLatin1String(name), Qt::CaseInsensitive)) return true;
  return false;
}

QString openGlRenderer() {
  QOffscreenSurface surface;
  surface.create();
  QOpenGLContext context;
  if (!context.create() || !context.makeCurrent(&surface)) return {};
  const auto* name = context.functions()->glGetString(GL_RENDERER);
  QString renderer = name ? QString::fromLatin1(reinterpret_cast<const char*>(name)) : QString();
  context.doneCurrent();
  return renderer;
}

}  // namespace

std::optional<std::string> chooseRenderBackend() {
  if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND"))
    return std::nullopt;
  const QString renderer = openGlRenderer();
  if (!isSoftwareRenderer(renderer)) return std::nullopt;
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  return "[shell] pages drawn in software: OpenGL here is " +
         (renderer.isEmpty() ? std::string("not available") : renderer.toStdString());
}

}  // namespace vocadra::shell
