#include "window/output_window.h"
#include "window/modal_ticks.h"
#include "output/gl_renderer_kind.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>


// --- choosing the path -------------------------------------------------------

// Design note: a renderer that draws on the processor (llvmpipe, softpipe,
// swrast) costs many times the software scaler's time for the same picture,
// so the output scales in software there too; VELMORA_OUTPUT=opengl keeps
// the GL path anyway (to measure it, or where that renderer is all there is).
bool outputUsesOpenGl() {
  static const bool usable = [] {
    const char* forced = std::getenv("VELMORA_OUTPUT");
    const bool forcedGl = forced && std::strcmp(forced, "opengl") == 0;
    const QString platform = QGuiApplication::platformName();
    bool ok = !(forced && std::strcmp(forced, "software") == 0) && platform != QLatin1String("offscreen") &&
              platform != QLatin1String("minimal");
    std::string renderer;
    if (ok) {
      QOpenGLContext context;
      QOffscreenSurface surface;
      surface.create();
      ok = context.create() && surface.isValid() && context.makeCurrent(&surface);
      if (ok) {
        if (const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER)))
          renderer = name;
        context.doneCurrent();
      }
    }
    if (!ok) {
      std::fprintf(stderr, "velmora: the output window has no OpenGL context here; it scales in software\n");
    } else if (!forcedGl && isSoftwareRenderer(renderer)) {
      ok = false;
      std::fprintf(stderr, "velmora: the OpenGL renderer here (%s) draws on the processor; the output window scales in software\n",
                   renderer.c_str());
    }
    std::fflush(stderr);
    return ok;
  }();
  return usable;
}

std::vector<std::string> screenNames() {
  std::vector<std::string> names;
  for (const QScreen* s : QGuiApplication::screens()) names.push_back(s->name().toStdString());
  return names;
}

// --- the two views -------------------------------------------------------------

class OutputWindow::GlView final : public QOpenGLWidget {
 public:
  explicit GlView(OutputWindow& owner) : QOpenGLWidget(&owner), owner_(owner) {
    // Design note: the swap does not wait for the display's refresh. The
    // window swaps on the tick's thread, and a swap that waited for the
    // refresh held the tick for up to a display frame every time (with a
    // software renderer the loop fell to 20 .. 41 ticks a second); a picture
    // may tear on the projector instead, which a late picture for every
    // channel would cost far more than.
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setSwapInterval(0);
    setFormat(format);
    setFocusPolicy(Qt::NoFocus);
  }
  ~GlView() override {
    makeCurrent();
    renderer_.reset();
    doneCurrent();
  }
  bool dirty = false;

 protected:
  void initializeGL() override {
    renderer_ = std::make_unique<GlPreviewRenderer>();
    if (!renderer_->initialize()) renderer_.reset();
    dirty = true;
  }
  void paintGL() override {
    ++owner_.painted_;
    const qreal dpr = devicePixelRatioF();
    const int w = static_cast<int>(width() * dpr), h = static_cast<int>(height() * dpr);
    if (!renderer_) {
      context()->functions()->glClearColor(0, 0, 0, 1);
      context()->functions()->glClear(GL_COLOR_BUFFER_BIT);
      return;
    }
    if (dirty && !owner_.frameRect_.empty()) renderer_->upload(*owner_.frame_, owner_.frameRect_);
    dirty = false;
    renderer_->draw(w, h, owner_.settings_.fit, owner_.settings_.filter);
  }

 private:
  OutputWindow& owner_;
  std::unique_ptr<GlPreviewRenderer> renderer_;
};

class OutputWindow::SoftwareView final : public QWidget {
 public:
  explicit SoftwareView(OutputWindow& owner) : QWidget(&owner), owner_(owner) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
  }
  // The picture at the view's size in device pixels.
  const QImage& render() {
    const qreal dpr = devicePixelRatioF();
    int w = static_cast<int>(width() * dpr), h = static_cast<int>(height() * dpr);
    // Past the scaler's bounds the picture is made smaller and stretched on
    // the way to the window.
    boundOutputSize(w, h);
    const QSize size(w, h);
    if (image_.size() != size) image_ = QImage(size, QImage::Format_RGB32);
    if (image_.isNull()) return image_;
    scaler_.scale(*owner_.frame_, owner_.frameRect_, reinterpret_cast<uint32_t*>(image_.bits()), size.width(),
                  size.height(), static_cast<size_t>(image_.bytesPerLine()), owner_.settings_.fit,
                  owner_.settings_.filter);
    return image_;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    ++owner_.painted_;
    QPainter painter(this);
    painter.drawImage(QRectF(rect()), render());
  }

 private:
  OutputWindow& owner_;
  PreviewScaler scaler_;
  QImage image_;
};

// --- the window ------------------------------------------------------------------

OutputWindow::OutputWindow(QWidget& mainWindow, OutputSettings settings, bool openGl)
    : QWidget(nullptr, Qt::Window), mainWindow_(mainWindow), settings_(settings),
      frame_(std::make_unique<Surface>(kDesignCanvas.width, kDesignCanvas.height, PixelLayout::Rgb565)) {
  setWindowTitle(QStringLiteral("Velmora - 出力"));
  setWindowIcon(mainWindow.windowIcon());
  setAttribute(Qt::WA_QuitOnClose, false);
  // No window larger than the software output can serve: the window system
  // keeps a backing picture of the window's size as well.
  setMaximumSize(kMaxOutputSide, kMaxOutputSide);
  setFocusPolicy(Qt::StrongFocus);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  QWidget* view = nullptr;
  if (openGl) view = gl_ = new GlView(*this);
  else view = software_ = new SoftwareView(*this);
  layout->addWidget(view);
  resize(640, 480);
  connect(qApp, &QGuiApplication::screenAdded, this, [this](QScreen*) { followScreens(); });
  // A removed screen may still be listed while the signal runs: look again
  // once it is gone.
  connect(qApp, &QGuiApplication::screenRemoved, this,
          [this](QScreen*) { QTimer::singleShot(0, this, [this] { followScreens(); }); });
}

OutputWindow::~OutputWindow() = default;

void OutputWindow::showPreview(const Surface& screen, const Rect& rect) {
  if (rect.empty()) return;
  if (rect.width() != frame_->width() || rect.height() != frame_->height() || screen.layout() != frame_->layout())
    frame_ = std::make_unique<Surface>(rect.width(), rect.height(), screen.layout());
  for (int y = 0; y < rect.height(); ++y)
    std::memcpy(frame_->mutableRow(y), screen.row(rect.top + y) + rect.left,
                static_cast<size_t>(rect.width()) * sizeof(uint16_t));
  frameRect_ = Rect{0, 0, rect.width(), rect.height()};
  if (gl_) {
    gl_->dirty = true;
    gl_->update();
  } else if (software_) {
    software_->update();
  }
}

void OutputWindow::setSettings(OutputSettings settings) {
  settings_ = settings;
  if (gl_) gl_->update();
  if (software_) software_->update();
}

QImage OutputWindow::rendered() {
  if (gl_) return gl_->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
  if (software_) return software_->render().copy();
  return {};
}

int OutputWindow::mainScreenIndex() const {
  const QList<QScreen*> screens = QGuiApplication::screens();
  const int i = static_cast<int>(screens.indexOf(mainWindow_.screen()));
  return i < 0 ? 0 : i;
}

bool OutputWindow::openFullScreen(int n) {
  const std::vector<std::string> names = screenNames();
  if (n < 0 || static_cast<size_t>(n) >= names.size()) return false;
  follower_.wantFullScreen(names[static_cast<size_t>(n)], n);
  apply(follower_.place(names, mainScreenIndex()));
  return true;
}

void OutputWindow::openWindowed() {
  follower_.wantWindow();
  apply(follower_.place(screenNames(), mainScreenIndex()));
}

void OutputWindow::followScreens() {
  if (!isVisible()) return;
  const OutputPlacement wanted = follower_.place(screenNames(), mainScreenIndex());
  const QList<QScreen*> screens = QGuiApplication::screens();
  const bool onItsScreen = wanted.screen < screens.size() && screen() == screens[wanted.screen];
  if (wanted == placement_ && (onItsScreen || !wanted.fullScreen)) return;
  apply(wanted);
}

void OutputWindow::apply(const OutputPlacement& p) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (screens.isEmpty()) return;
  QScreen* target = screens.value(p.screen, screens.first());
  hide();
  if (p.fullScreen) {
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setScreen(target);
    setGeometry(target->geometry());
    showFullScreen();
    // The picture alone on the audience's screen.
    setCursor(Qt::BlankCursor);
  } else {
    setWindowFlags(Qt::Window);
    setScreen(target);
    const QRect area = target->availableGeometry();
    const QSize size(std::min(640, area.width()), std::min(480, area.height()));
    setGeometry(QRect(area.center() - QPoint(size.width() / 2, size.height() / 2), size));
    showNormal();
    unsetCursor();
  }
  placement_ = p;
}

void OutputWindow::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  auto* fits = new QActionGroup(&menu);
  const std::pair<OutputFit, const char*> fitItems[] = {{OutputFit::Fit, "4:3 で全体を表示(&F)"},
                                                        {OutputFit::Fill, "画面いっぱいに切り取り(&L)"},
                                                        {OutputFit::Stretch, "引き伸ばし(&S)"},
                                                        {OutputFit::Integer, "整数倍(&I)"}};
  for (const auto& [fit, text] : fitItems) {
    QAction* a = menu.addAction(QString::fromUtf8(text));
    a->setCheckable(true);
    a->setChecked(settings_.fit == fit);
    a->setActionGroup(fits);
    const OutputFit chosen = fit;
    connect(a, &QAction::triggered, this, [this, chosen] { setSettings({chosen, settings_.filter}); });
  }
  menu.addSeparator();
  auto* filters = new QActionGroup(&menu);
  const std::pair<OutputFilter, const char*> filterItems[] = {{OutputFilter::Nearest, "ドットをくっきり(&N)"},
                                                              {OutputFilter::Smooth, "なめらか(&M)"}};
  for (const auto& [filter, text] : filterItems) {
    QAction* a = menu.addAction(QString::fromUtf8(text));
    a->setCheckable(true);
    a->setChecked(settings_.filter == filter);
    a->setActionGroup(filters);
    const OutputFilter chosen = filter;
    connect(a, &QAction::triggered, this, [this, chosen] { setSettings({settings_.fit, chosen}); });
  }
  // Where the audience's screen is the only one the performer can reach, the
  // menu is also the way to move or close the output.
  menu.addSeparator();
  QMenu* screensMenu = menu.addMenu(QString::fromUtf8("画面(&D)"));
  const std::vector<std::string> names = screenNames();
  for (size_t i = 0; i < names.size(); ++i) {
    QAction* a = screensMenu->addAction(QStringLiteral("%1: %2").arg(i).arg(QString::fromStdString(names[i])));
    a->setCheckable(true);
    a->setChecked(placement_.fullScreen && placement_.screen == static_cast<int>(i));
    const int n = static_cast<int>(i);
    connect(a, &QAction::triggered, this, [this, n] { openFullScreen(n); });
  }
  QAction* windowed = screensMenu->addAction(QString::fromUtf8("ウィンドウ(&W)"));
  windowed->setCheckable(true);
  windowed->setChecked(!placement_.fullScreen);
  connect(windowed, &QAction::triggered, this, [this] { openWindowed(); });
  QAction* closeItem = menu.addAction(QString::fromUtf8("出力ウィンドウを閉じる(&C)"));
  connect(closeItem, &QAction::triggered, this, [this] { close(); });
  // On this window's own screen, at the pointer when it is inside the window.
  const QPoint at = rect().contains(event->pos()) ? mapToGlobal(event->pos()) : mapToGlobal(rect().center());
  menu.setScreen(screen());
  ModalTicks::aboutToRunModal();
  menu.exec(at);
}

void OutputWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  if (closed_) closed_();
}
