#include "app/UIKit/BannerView.h"
#include "app/UIKit/KivoNavigationController.h"
#include "app/UIKit/KivoViewController.h"

#include <QLabel>
#include <QMainWindow>

#include <gtest/gtest.h>

#include <memory>

namespace navigation_test {

using namespace kivo;

class Pane : public KivoViewController {
public:
    int appearances = 0;
    void viewWillAppear() override { ++appearances; }
};

// The pane the container shows: the visible one among the container's descendants.
KivoViewController* shownPane(QWidget* container)
{
    KivoViewController* shown = nullptr;
    for (auto* pane : container->findChildren<KivoViewController*>())
        if (pane->isVisibleTo(container)) {
            EXPECT_EQ(shown, nullptr) << "only the top pane is shown";
            shown = pane;
        }
    return shown;
}

TEST(KivoNavigationControllerTest, PushAndPopShowTheTopPane)
{
    QWidget container;
    auto* root = new Pane;
    KivoNavigationController navigation(root);
    EXPECT_EQ(root->navigationController(), &navigation);
    navigation.setContainerView(&container);
    EXPECT_EQ(shownPane(&container), root);

    auto* first = new Pane;
    auto* second = new Pane;
    navigation.pushViewController(first, true);
    navigation.pushViewController(second, false);
    EXPECT_EQ(first->appearances, 1);
    EXPECT_EQ(second->navigationController(), &navigation);
    EXPECT_EQ(navigation.view(), second);
    EXPECT_EQ(shownPane(&container), second);

    navigation.pushViewController(nullptr, true);
    EXPECT_EQ(navigation.viewControllerStack(), (QList<KivoViewController*>{root, first, second}));

    std::unique_ptr<KivoViewController> popped = navigation.popViewControllerAnimated(true);
    EXPECT_EQ(popped.get(), second);
    EXPECT_EQ(popped->parentWidget(), nullptr);
    EXPECT_EQ(first->appearances, 2);
    EXPECT_EQ(shownPane(&container), first);

    EXPECT_EQ(navigation.popViewControllerAnimated(false).get(), first);
    EXPECT_EQ(root->appearances, 1);
    // The root stays: popping it changes nothing.
    EXPECT_EQ(navigation.popViewControllerAnimated(false), nullptr);
    EXPECT_EQ(navigation.viewControllerStack(), QList<KivoViewController*>{root});
    EXPECT_EQ(shownPane(&container), root);
    EXPECT_EQ(navigation.rootViewController(), root);
}

TEST(KivoNavigationControllerTest, AContainerWindowWinsOverAContainerView)
{
    QMainWindow window;
    QWidget view;
    auto* root = new Pane;
    KivoNavigationController navigation(root);
    navigation.setContainerView(&view);
    navigation.setContainerWindow(&window);
    auto* pushed = new Pane;
    navigation.pushViewController(pushed, false);
    ASSERT_NE(window.centralWidget(), nullptr);
    EXPECT_EQ(shownPane(window.centralWidget()), pushed);
    EXPECT_TRUE(view.findChildren<KivoViewController*>().isEmpty());
}

TEST(BannerViewTest, TextShowsAtOnceAndTheBadgeIsAmberOnAShadow)
{
    BannerView banner;
    banner.resize(240, 40);
    banner.setTextInfoString("Trying to reconnect");
    EXPECT_EQ(banner.textField()->text(), "Trying to reconnect");
    banner.setTextInfoString(QString());
    EXPECT_EQ(banner.textInfoString(), "Trying to reconnect");
    EXPECT_EQ(banner.textField()->text(), "Trying to reconnect");
    banner.setTextInfoString("");
    EXPECT_EQ(banner.textField()->text(), "");

    const QImage badge = BannerView::badgeImage(QRect(0, 0, 240, 40));
    EXPECT_EQ(badge.size(), QSize(240, 40));
    EXPECT_EQ(badge.pixelColor(120, 20), QColor(255, 193, 61));
    EXPECT_EQ(badge.pixelColor(2, 2).alpha() < 255, true) << "rounded corner";
    const QColor shadow = badge.pixelColor(120, 1);
    EXPECT_GT(shadow.alpha(), 0) << "the shadow shows outside the badge";
    EXPECT_LT(shadow.alpha(), 77);
    EXPECT_EQ(badge.pixelColor(0, 0).alpha(), 0);

    // Drawn once, at the first painting, for the area painted then.
    banner.show();
    QImage target(banner.size(), QImage::Format_ARGB32_Premultiplied);
    banner.render(&target);
    EXPECT_EQ(banner.backgroundImage().size(), QSize(240, 40));
    banner.resize(300, 60);
    banner.render(&target);
    EXPECT_EQ(banner.backgroundImage().size(), QSize(240, 40));
}

} // namespace navigation_test
