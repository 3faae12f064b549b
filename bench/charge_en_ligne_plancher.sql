-- pgbench: the raw transaction of an entry as the server writes it on-line (the tenant's
-- settings, the entry, its two lines, its number read back, COMMIT) in one pipelined exchange,
-- for one of the bench's sociétés at random. The sociétés' ids come from banc_plancher, which
-- charge_en_ligne_plancher_preparer.sql fills from the database's sociétés. `schema` (pgbench -D,
-- a parameter with -M extended) is the schema written to: partage, the program's tables, or
-- banc_nu, the same columns bare (a key each, no other index, trigger, reference or row security).
-- Its statements are prepared (pgbench -M prepared) before the first runs: the tables are named
-- with their schema, __SCHEMA__ replaced by the bench in a copy of this file.
\set i random(1, :societes)
\startpipeline
BEGIN;
SELECT set_config('role', 'sorvane_app', true), set_config('search_path', :schema, true),
       set_config('sorvane.cabinet_id', (SELECT cabinet_id::text FROM public.banc_plancher WHERE i = :i), true),
       set_config('sorvane.societe_id', (SELECT societe_id::text FROM public.banc_plancher WHERE i = :i), true);
INSERT INTO __SCHEMA__.ecritures (societe_id, exercice_id, journal_id, date_ecriture, numero_piece, libelle, montant, created_at, updated_at)
  SELECT societe_id, exercice_id, journal_id, '2025-03-15', '', 'Achat', 100000, now(), now() FROM public.banc_plancher WHERE i = :i;
INSERT INTO __SCHEMA__.ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, piece_1, piece_2, debit, credit, created_at)
  SELECT p.societe_id, (SELECT currval(pg_get_serial_sequence('__SCHEMA__.ecritures', 'id'))), l.ordre,
         CASE l.ordre WHEN 0 THEN p.compte_debit ELSE p.compte_credit END, l.libelle, '', '',
         CASE l.ordre WHEN 0 THEN 100000 ELSE 0 END, CASE l.ordre WHEN 0 THEN 0 ELSE 100000 END, now()
  FROM public.banc_plancher p, (VALUES (0, 'Achat'), (1, 'Fournisseur')) AS l(ordre, libelle) WHERE p.i = :i;
SELECT numero FROM __SCHEMA__.ecritures WHERE id = (SELECT currval(pg_get_serial_sequence('__SCHEMA__.ecritures', 'id')));
COMMIT;
\endpipeline
