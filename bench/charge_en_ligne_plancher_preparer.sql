-- The ids the raw transaction of charge_en_ligne_plancher.sql writes with, one row per société of
-- the database (its first fiscal year and journal, its accounts 601 and 401), numbered from 1; and
-- the bare tables it may write to instead of the program's.
CREATE TABLE public.banc_plancher (i int PRIMARY KEY, cabinet_id int, societe_id int, exercice_id int, journal_id int,
  compte_debit int, compte_credit int);
GRANT USAGE ON SCHEMA public TO sorvane_app;
GRANT SELECT ON public.banc_plancher TO sorvane_app;
INSERT INTO public.banc_plancher
  SELECT row_number() OVER (ORDER BY s.id), r.cabinet_id, s.id,
         (SELECT min(id) FROM partage.exercices x WHERE x.societe_id = s.id),
         (SELECT min(id) FROM partage.journaux j WHERE j.societe_id = s.id),
         (SELECT min(id) FROM partage.comptes c WHERE c.societe_id = s.id AND c.numero LIKE '601%'),
         (SELECT min(id) FROM partage.comptes c WHERE c.societe_id = s.id AND c.numero LIKE '401%')
  FROM partage.societes s JOIN partage.societes_registry r ON r.id = s.id;
CREATE SCHEMA banc_nu;
CREATE TABLE banc_nu.ecritures (id bigserial PRIMARY KEY, societe_id bigint, exercice_id bigint, journal_id bigint,
  date_ecriture date, numero_piece text, libelle text, montant bigint, numero bigint, created_at timestamp,
  updated_at timestamp);
CREATE TABLE banc_nu.ecriture_lignes (id bigserial PRIMARY KEY, societe_id bigint, ecriture_id bigint, ordre int,
  compte_id bigint, libelle text, piece_1 text, piece_2 text, debit bigint, credit bigint, created_at timestamp);
GRANT USAGE ON SCHEMA banc_nu TO sorvane_app;
GRANT SELECT, INSERT ON ALL TABLES IN SCHEMA banc_nu TO sorvane_app;
GRANT USAGE ON ALL SEQUENCES IN SCHEMA banc_nu TO sorvane_app;
