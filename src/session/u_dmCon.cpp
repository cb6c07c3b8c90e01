// The data module's declarations: both connections' settings, the login queries'
// SQL texts and every typed field they declare. The fields are the client's half
// of the company schema (db/company.sql): each must find a column of its name and
// kind when its query opens.
#include "u_dmCon.h"

#include "vorn_config.h"

namespace {

using K = pg::FieldKind;

// A short text field of n characters.
pg::FieldDef shortText(const char* column, int n) {
    // Gives a text field with column name, ShortText kind and a width of n characters; the
    // numeric, boolean and date fields further down are listed with name and kind only.
    return {column, K::ShortText, n};
}

// Finds the user's row in emitent. Both emitent and operator_parola must equal the bound :pEmitent
// and :pP, so a wrong pair yields zero rows rather than a failed statement; emitent is compared
// exactly, with no lower().
const char* const kEmitentSql = "select *\n"
                                "from emitent\n"
                                "where emitent = :pEmitent\n"
                                "  and operator_parola = :pP\n"
                                ";";

// Both sides go through lower(), so the application name matches whatever its case, but only among
// rows whose boolean activ is true. An unknown or inactive name therefore gives no row at all.
const char* const kAplicatieMobSql = "select *\n"
                                     "from aplicatie_mob\n"
                                     "where lower(aplicatie_mob) = lower(:pAplicatieMob)\n"
                                     "  and activ\n"
                                     ";";

// Links a user to an application. emitent is matched exactly and the application name without
// regard to case, the same way as in kAplicatieMobSql, so a spelling accepted there is accepted
// here. The row's rol column is long text.
const char* const kAplicatieMobEmitentSql = "select *\n"
                                            "from aplicatie_mob_emitent\n"
                                            "where emitent = :pEmitent\n"
                                            "  and lower(aplicatie_mob) = lower(:pAplicatieMob)\n"
                                            ";";

// Takes no parameter and filters nothing: every row of eu comes back, and nothing in this query
// limits the result to one row.
const char* const kEuSql = "select *\n"
                           "from eu\n"
                           ";";

// 65 fields, one per column of table emitent.
std::vector<pg::FieldDef> emitentFields() {
    // clang-format off
    return {
        shortText("emitent", 100),
        shortText("emitent_corect", 100),
        shortText("operator_parola", 256),
        shortText("cod_casier_pos", 10),
        shortText("banca_eu_default", 100),
        shortText("cont_banca_eu_default", 28),
        shortText("casa", 50),
        shortText("moneda", 3),
        shortText("magazie_sursa_default", 5),
        shortText("magazie_dest_default", 5),
        shortText("functie", 30),
        shortText("eu_punct_lucru", 50),
        shortText("com_int", 25),
        shortText("loc", 25),
        shortText("nr_obiect", 20),
        shortText("ci_nume", 30),
        shortText("ci_serie", 3),
        shortText("ci_nr", 25),
        shortText("ci_elib", 25),
        shortText("cnp", 25),
        shortText("transport_mijloc", 25),
        shortText("transport_nr", 25),
        shortText("em_email_adr", 50),
        shortText("tel_fix", 30),
        shortText("tel_mobil", 30),
        shortText("em_outgoing_email_server", 50),
        shortText("em_outgoing_email_user", 50),
        shortText("em_outgoing_email_psw", 50),
        shortText("lang", 15),
        shortText("rol_web", 25),
        shortText("rol_win", 25),
        shortText("web_theme", 25),
        {"nr_zile_prezentare_doc", K::Integer},
        {"em_outgoing_email_port", K::Integer},
        {"proc_comisionar", K::Float},
        {"este_emitent", K::Boolean},
        {"este_operator", K::Boolean},
        {"este_comisionar", K::Boolean},
        {"este_sofer", K::Boolean},
        {"da_nu_schimbare_pl", K::Boolean},
        {"da_nu_adaugare_partener", K::Boolean},
        {"da_nu_adaugare_articol", K::Boolean},
        {"da_nu_acces_la_politica_pret", K::Boolean},
        {"da_nu_modif_data_listare", K::Boolean},
        {"da_nu_acces_limita_creditare", K::Boolean},
        {"prez_of_stoc_fact_cl", K::Boolean},
        {"prez_of_stoc_av_exp", K::Boolean},
        {"prez_of_stoc_bte", K::Boolean},
        {"prez_of_stoc_bc", K::Boolean},
        {"pret_fact_cl_cu_tva", K::Boolean},
        {"da_nu_fact_pe_calc", K::Boolean},
        {"da_nu_modif_nr_fact_pe_calc", K::Boolean},
        {"da_nu_fact_autocopy", K::Boolean},
        {"da_nu_aviz_autocopy", K::Boolean},
        {"da_nu_modif_data_livrare", K::Boolean},
        {"da_nu_fact_ci_rosu", K::Boolean},
        {"em_outgoing_email_secure", K::Boolean},
        {"em_outlook", K::Boolean},
        {"discontinued", K::Boolean},
        {"vede_pret_stoc", K::Boolean},
        {"da_nu_generare_op", K::Boolean},
        {"ci_data_elib", K::Date},
        {"data_ins", K::Date},
        {"data_export", K::DateTime},
        {"data_import", K::DateTime},
    };
    // clang-format on
}

// 3 fields, one per column of table aplicatie_mob.
std::vector<pg::FieldDef> aplicatieMobFields() {
    // clang-format off
    return {
        shortText("aplicatie_mob", 100),
        {"obs", K::LongText},
        {"activ", K::Boolean},
    };
    // clang-format on
}

// 3 fields, one per column of table aplicatie_mob_emitent.
std::vector<pg::FieldDef> aplicatieMobEmitentFields() {
    // clang-format off
    return {
        shortText("aplicatie_mob", 100),
        shortText("emitent", 100),
        {"rol", K::LongText},
    };
    // clang-format on
}

// 117 fields, one per column of table eu.
std::vector<pg::FieldDef> euFields() {
    // clang-format off
    return {
        shortText("cod_cci", 20),
        shortText("atribut_fiscal", 3),
        shortText("tip_societate", 20),
        shortText("reg_comert_jud", 5),
        shortText("reg_comert_nr", 7),
        shortText("reg_comert_jud_suc", 5),
        shortText("reg_comert_nr_suc", 7),
        shortText("cnp_a", 13),
        shortText("eu", 100),
        shortText("eu_sediu", 30),
        shortText("trezoreria", 100),
        shortText("trezoreria_cont", 28),
        shortText("tara", 3),
        shortText("localit", 30),
        shortText("adresa", 100),
        shortText("telefon", 50),
        shortText("fax", 50),
        shortText("email_adr", 50),
        shortText("web_adr", 50),
        shortText("nr_insp_munca", 15),
        shortText("formula_calcul_co", 30),
        shortText("formula_calcul_avans_q", 30),
        shortText("nr_autorizatie_alcool", 30),
        shortText("metoda_stoc", 4),
        shortText("tip_contabilitate", 20),
        shortText("strada", 50),
        shortText("nr_strada", 10),
        shortText("bloc", 10),
        shortText("scara", 5),
        shortText("etaj", 5),
        shortText("apt", 5),
        shortText("sector", 1),
        shortText("cod_postal_adresa", 6),
        shortText("sup_eu_denumire", 100),
        shortText("sup_eu_cui", 13),
        shortText("eu_cui", 13),
        shortText("eu_cif", 13),
        shortText("eu_reprezentant_legal", 100),
        shortText("cod_caen", 6),
        shortText("tip_administrare_soc", 50),
        shortText("capital_social", 100),
        shortText("casa_asig_sanatate", 2),
        shortText("nr_licenta_turism", 20),
        shortText("mod_plata_tva", 20),
        shortText("gln", 13),
        shortText("reges_cod_tip_angajator", 20),
        shortText("reges_cod_forma_organizare", 70),
        shortText("reges_cod_forma_juridica", 48),
        shortText("reges_cod_tip_societate", 30),
        shortText("reges_cod_forma_proprietate", 8),
        shortText("reges_cod_act_id_pf", 25),
        {"jas_ip", K::LongText},
        {"jas_ip_ext", K::LongText},
        {"formula_calcul_penalitati", K::Integer},
        {"rotunjire_avans", K::Integer},
        {"rotunjire_lichidare", K::Integer},
        {"nr_pers_hand_suta_ang", K::Float},
        {"proc_avans_co", K::Float},
        {"proc_avans", K::Float},
        {"proc_diminuare_bugetari", K::Float},
        {"proc_impozit_profit", K::Float},
        {"proc_deductibilitate", K::Float},
        {"norma", K::Float},
        {"val_limita_casa_lei", K::Float},
        {"proc_penaliz_intirziere", K::Float},
        {"cod_forma_proprietate", K::Float},
        {"cod_forma_organizare", K::Float},
        {"cod_tip_societate", K::Float},
        {"cod_siruta", K::Float},
        {"da_nu_modif_ore_prez", K::Boolean},
        {"da_nu_dimin_avans_cu_ret", K::Boolean},
        {"da_nu_scadere_stoc_in_viitor", K::Boolean},
        {"da_nu_impozit_profit", K::Boolean},
        {"da_nu_nevoi_firma", K::Boolean},
        {"da_nu_platitor_tva_in_vama", K::Boolean},
        {"prez_of_stoc_fact_cl", K::Boolean},
        {"da_nu_postcalcul", K::Boolean},
        {"prez_of_stoc_av_exp", K::Boolean},
        {"prez_of_stoc_bte", K::Boolean},
        {"prez_of_stoc_bc", K::Boolean},
        {"pret_fact_cl_cu_tva", K::Boolean},
        {"pret_nir_cu_tva", K::Boolean},
        {"pret_cmd_client_cu_tva", K::Boolean},
        {"da_nu_tva_neexigibil", K::Boolean},
        {"da_nu_list_fact_pr_ctl", K::Boolean},
        {"da_nu_list_fact_neop_stoc", K::Boolean},
        {"da_nu_bon_pe_calc", K::Boolean},
        {"da_nu_cmd_pe_extrasb", K::Boolean},
        {"da_nu_fact_pe_calc", K::Boolean},
        {"da_nu_fact_autocopy", K::Boolean},
        {"da_nu_aviz_autocopy", K::Boolean},
        {"da_nu_nir_in_mag_dest", K::Boolean},
        {"da_nu_politica_pret_punct_lucru", K::Boolean},
        {"da_nu_nota_c_fara_restrictie", K::Boolean},
        {"da_nu_mon_cont_tip_doc", K::Boolean},
        {"da_nu_balanta_pe_obiective", K::Boolean},
        {"da_nu_rezervare_stoc", K::Boolean},
        {"da_nu_contare_avz_c", K::Boolean},
        {"da_nu_contare_nirad", K::Boolean},
        {"da_nu_autoinchidere_cmd_client", K::Boolean},
        {"da_nu_autoinchidere_cmd_furn", K::Boolean},
        {"da_nu_institutie_publica", K::Boolean},
        {"da_nu_balanta_pe_subunitati", K::Boolean},
        {"da_nu_b_casa_stoc", K::Boolean},
        {"da_nu_b_casa_articol", K::Boolean},
        {"da_nu_salarii_in_postcalcul", K::Boolean},
        {"da_nu_turism_in_comision", K::Boolean},
        {"da_nu_confirmare_comanda", K::Boolean},
        {"da_nu_micro_intreprindere", K::Boolean},
        {"da_nu_tva_nededus_cont_separat", K::Boolean},
        {"reg_comert_data", K::Date},
        {"reg_comert_data_suc", K::Date},
        {"data_incep_activitate", K::Date},
        {"data_gen_fact", K::Date},
        {"data_denominare", K::Date},
        {"data_avans", K::Date},
        {"data_lichidare", K::Date},
    };
    // clang-format on
}

} // namespace

// Only defined here and left null; the constructor below does not assign it, so it stays null
// until other code sets it.
TdmCon* dmCon = nullptr;

// Each query gets its name, the company connection conNyx, its SQL text and its field list, and
// none uses conNyxMob. conNyx is passed before its settings are made, which relies on the header
// declaring both connections ahead of the queries so that their in-class initializers run first.
// Reordering those members would hand the queries a connection not yet constructed.
TdmCon::TdmCon()
    : dsEmitent("dsEmitent", conNyx, kEmitentSql, emitentFields()),
      dsAplicatieMob("dsAplicatieMob", conNyx, kAplicatieMobSql, aplicatieMobFields()),
      dsAplicatieMobEmitent("dsAplicatieMobEmitent", conNyx, kAplicatieMobEmitentSql,
                            aplicatieMobEmitentFields()),
      dsEu("dsEu", conNyx, kEuSql, euFields()) {
    // The company connection's server, port and database are placeholders: every
    // login replaces them (and the TLS mode) before the first query runs.
    conNyx.setServer(vorn_config::companyHost());
    // Unlike the directory's port, which comes from the build settings, the company port is
    // written in, here 5432, PostgreSQL's default.
    conNyx.setPort(5432);
    // The database name, like the server and port, is part of what each login sets before the
    // first query runs.
    conNyx.setDatabase("nyx1");
    // Both connections use the same user and password from the build settings; the two connections
    // differ only in host, port, database, disconnected mode and root certificate.
    conNyx.setUser(vorn_config::dbUser());
    conNyx.setPassword(vorn_config::dbPassword());
    // Disconnected mode is on, so, as the header puts it, each operation on the company database
    // opens its own server session instead of keeping one open.
    conNyx.setDisconnectedMode(true);
    conNyx.setSslMode(pg::SslMode::Require);
    // The connect timeout is fixed at 15 for both connections, while the answer timeout comes from
    // the build setting in seconds, after which a statement is cancelled.
    conNyx.setConnectTimeout(15);
    conNyx.setAnswerTimeout(vorn_config::answerTimeout());

    // The directory's host and port both come from the build settings, and its database name is
    // fixed; nothing in this constructor marks them as values a login replaces.
    conNyxMob.setServer(vorn_config::directoryHost());
    conNyxMob.setPort(vorn_config::directoryPort());
    conNyxMob.setDatabase("nyx_mob");
    conNyxMob.setUser(vorn_config::dbUser());
    conNyxMob.setPassword(vorn_config::dbPassword());
    // Disconnected mode is off, so once the directory connection has connected it stays open for
    // later queries rather than opening a session per operation as conNyx does.
    conNyxMob.setDisconnectedMode(false);
    conNyxMob.setSslMode(pg::SslMode::Require);
    conNyxMob.setConnectTimeout(15);
    // Both connections read the answer timeout from the same build setting, so a statement on
    // either one is cancelled after the same number of seconds.
    conNyxMob.setAnswerTimeout(vorn_config::answerTimeout());
    // Only with a pinned certificate authority is the directory server's identity checked
    // (and the password exchange bound to the TLS channel); without one, TLS is required
    // but any certificate is taken.
    conNyxMob.setRootCertificate(vorn_config::directoryCa());
}
