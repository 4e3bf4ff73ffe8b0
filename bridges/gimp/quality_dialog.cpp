/*
 * Builds a modal export dialog around one spin button and hands the chosen number back through the
 * caller's variable. The toolkit is started first, the widgets are packed from the outside in, and
 * the value is read only on OK, so a cancelled dialog leaves the caller's quality as it was.
 */
#include "bridges/gimp/quality_dialog.h"

#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

namespace qlxgimp {

bool AskQuality(const char* binary, const char* procedure, int32_t& quality) {
    gimp_ui_init(binary, FALSE);
    GtkWidget* dialog = gimp_export_dialog_new("QLX", binary, procedure);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

    GtkWidget* box = gtk_vbox_new(FALSE, 6);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_box_pack_start(GTK_BOX(gimp_export_dialog_get_content_area(dialog)), box, TRUE, TRUE, 0);
    GtkWidget* row = gtk_hbox_new(FALSE, 6);
    gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
    GtkWidget* label = gtk_label_new_with_mnemonic("_Quality:");
    gtk_box_pack_start(GTK_BOX(row), label, FALSE, FALSE, 0);
    // The page size, the last argument, must be 0: a spin button stops at the upper bound less the
    // page size.
    GtkObject* adjustment = gtk_adjustment_new(quality, 1, 100, 1, 10, 0);
    GtkWidget* spin = gtk_spin_button_new(GTK_ADJUSTMENT(adjustment), 1, 0);
    gtk_entry_set_activates_default(GTK_ENTRY(spin), TRUE);
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), spin);
    gtk_box_pack_start(GTK_BOX(row), spin, FALSE, FALSE, 0);
    GtkWidget* hint = gtk_label_new("100 saves every image lossless; less saves the layers and the merged image "
                                    "lossy at that quality (masks stay lossless).");
    gtk_label_set_line_wrap(GTK_LABEL(hint), TRUE);
    gtk_misc_set_alignment(GTK_MISC(hint), 0.0, 0.5);
    gtk_box_pack_start(GTK_BOX(box), hint, FALSE, FALSE, 0);
    gtk_widget_show_all(dialog);

    const bool accepted = gimp_dialog_run(GIMP_DIALOG(dialog)) == GTK_RESPONSE_OK;
    // The value has to be read before the dialog is destroyed, which takes the spin button with
    // it.
    if (accepted) quality = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(spin));
    gtk_widget_destroy(dialog);
    return accepted;
}

}  // namespace qlxgimp
